#include "bench/tools/solver_probe.h"

namespace vexbench {

namespace {

// The phase counter's mark: the runner writes 0 or more when a sample ends.
constexpr int IN_SAMPLE = -1;

SolverProbe* active = nullptr;

// The runner's statistics, which the probe marks. The runner gives them out
// read-only; they are its own mutable member, which nothing in the solve
// reads back.
dk::Stats& statsOf(dk::Runner& run) { return const_cast<dk::Stats&>(run.stats()); }

}  // namespace

void SolverProbe::attach(dk::Runner& run) {
    run_ = &run;
    original_ = run.devFn;
    counts_ = {};
    const dk::Stats& s = run.stats();
    lastFails_ = s.fails;
    lastFactor_ = s.nFactor;
    lastReuse_ = s.nReuse;
    statsOf(run).sweeps = IN_SAMPLE;  // no sample has finished yet
    run.devFn = &SolverProbe::evaluate;
    active = this;
}

SolverCounts SolverProbe::detach() {
    if (run_ == nullptr) return counts_;
    if (run_->stats().sweeps != IN_SAMPLE) countFinishedSample();
    run_->devFn = original_;
    run_ = nullptr;
    active = nullptr;
    return counts_;
}

void SolverProbe::evaluate(const dk::Dev& dev, const double* v, double* i, double* J) {
    SolverProbe& p = *active;
    if (p.run_->stats().sweeps != IN_SAMPLE) {
        p.countFinishedSample();
        statsOf(*p.run_).sweeps = IN_SAMPLE;
    }
    p.original_(dev, v, i, J);
}

void SolverProbe::countFinishedSample() {
    const dk::Stats& s = run_->stats();
    const dk::Options& o = run_->options();
    const auto n = static_cast<std::size_t>(s.iters);
    if (counts_.iterations.size() <= n) counts_.iterations.resize(n + 1, 0);
    ++counts_.iterations[n];
    ++counts_.samples;
    counts_.iterationSum += s.iters;
    const int phase = s.sweeps < o.maxSweeps ? 0 : s.sweeps < o.maxSweeps + o.maxFull ? 1 : 2;
    ++counts_.phaseSamples[phase];
    counts_.phaseIterations[phase] += s.iters;
    counts_.failed += s.fails > lastFails_ ? 1 : 0;
    counts_.factorisations += s.nFactor - lastFactor_;
    counts_.reuses += s.nReuse - lastReuse_;
    lastFails_ = s.fails;
    lastFactor_ = s.nFactor;
    lastReuse_ = s.nReuse;
}

}  // namespace vexbench
