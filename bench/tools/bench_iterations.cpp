/*
 * Builds the amp core the plug-in would build for a configuration and plays a source through it
 * one sample at a time, with a SolverProbe on the power amplifier's Newton solver. targetOf turns
 * the parameter values into a target, and referenced scales the input the way the plug-in's input
 * reference does. countIterations settles the power amp, applies any solver option changes, runs
 * the probe around the sample loop, and checks that every solver sample was counted.
 * printIterations turns the counts into a summary and a banded Markdown table.
 */
#include "bench/tools/bench_iterations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/tools/bench_run.h"
#include "core/nl_core.h"
#include "dk/denormals.h"
#include "engine/core_factory.h"
#include "plugin/plugin.h"

namespace vexbench {

namespace {

// The rate the mono source is taken to have; a 96 kHz configuration resamples it by a ratio of 2.
constexpr double SOURCE_RATE = 48000.0;

// The target the plug-in builds from the configuration's parameter values.
vex::Target targetOf(const Config& config) {
    // This plug-in object only turns the parameter values into a target, and it is destroyed
    // before returning.
    Plugin* pl = makePlugin(nullptr);
    for (const auto& [id, value] : config.params) storeParam(*pl, id, value);
    const vex::Target t = pl->target();
    pl->clapPlugin.destroy(&pl->clapPlugin);
    return t;
}

// The plug-in's automatic input reference: the loudest sample so far is
// the instrument's peak (1.0), a quiet start amplified by at most 100.
std::vector<float> referenced(const std::vector<float>& x) {
    std::vector<float> y(x.size());
    double peak = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        peak = std::max(peak, std::fabs(double(x[i])));
        // The peak is a running maximum that includes the current sample. Example: 0.005 then 0.5
        // gives 0.005×100 = 0.5, then 0.5/0.5 = 1.0. Once the peak reaches 0.01, no output sample
        // exceeds 1 in magnitude.
        y[i] = float(x[i] * (peak < 0.01 ? 100.0 : 1.0 / peak));
    }
    return y;
}

// Rows of the table: single counts up to 10, then wider bands.
struct Band {
    int from, to;
};
// The last band ends at BANDS_END - 1, so it means "and above" and is labelled "201+".
constexpr int BANDS_END = 1 << 30;
constexpr Band BANDS[] = {{0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},    {6, 6},     {7, 7},
                          {8, 8},   {9, 9},   {10, 10}, {11, 15}, {16, 20}, {21, 30},  {31, 50},   {51, 100},
                          {101, 200}, {201, BANDS_END - 1}};

std::int64_t samplesIn(const SolverCounts& c, int from, int to) {
    std::int64_t n = 0;
    // Limited to the histogram's size, so a band beyond the largest count seen adds nothing.
    for (int k = from; k <= to && k < int(c.iterations.size()); ++k) n += c.iterations[size_t(k)];
    return n;
}

// The smallest count of iterations that q of the samples do not exceed.
int quantile(const SolverCounts& c, double q) {
    std::int64_t below = 0;
    for (size_t k = 0; k < c.iterations.size(); ++k) {
        below += c.iterations[k];
        // Example: iterations {0, 10, 80, 10} over 100 samples with q = 0.5 gives cumulative 0,
        // 10, 90, so the result is 2. An empty histogram gives -1.
        if (double(below) >= q * double(c.samples)) return int(k);
    }
    return int(c.iterations.size()) - 1;
}

double percent(std::int64_t part, std::int64_t whole) { return whole > 0 ? 100.0 * double(part) / double(whole) : 0.0; }
double perSample(std::int64_t n, const SolverCounts& c) { return c.samples > 0 ? double(n) / double(c.samples) : 0.0; }

}  // namespace

// Takes "name=value". A non-numeric value reads as 0, and the integer options truncate
// (maxIter=3.7 gives 3). A missing '=' or an unknown name returns false and leaves o unchanged.
bool applySolverChange(const std::string& change, dk::Options& o) {
    const size_t eq = change.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = change.substr(0, eq);
    const double value = std::atof(change.c_str() + eq + 1);
    if (name == "maxIter") o.maxIter = int(value);
    else if (name == "maxFull") o.maxFull = int(value);
    else if (name == "maxSweeps") o.maxSweeps = int(value);
    else if (name == "maxStep") o.maxStep = value;
    else if (name == "stepTol") o.stepTol = value;
    else if (name == "contract") o.contract = value;
    else if (name == "tol") o.tol = value;
    else return false;
    return true;
}

bool countIterations(const Config& config, const std::vector<float>& mono, const std::vector<std::string>& changes,
                     IterationRun& run, std::string& why) {
    const vex::Target t = targetOf(config);
    // Only the distortion path tapped at the Amp runs the power amplifier's solver, so other
    // targets have nothing to count.
    if (!t.distortion || !t.tapAmp) {
        why = "no power amplifier runs";
        return false;
    }
    // As an offline render: the power amplifier settled first, then the core.
    vex::settlePowerAmp(t, config.rate);
    std::unique_ptr<vex::CoreBase> core(vex::buildCore(t, config.rate, LATENCY));
    // Throws std::bad_cast if buildCore returned a core of another type.
    auto& nl = dynamic_cast<vex::NlCore&>(*core);
    // Resampled to the configuration's rate first, then referenced, so the levels match what the
    // plug-in's input reference produces.
    const std::vector<float> in = referenced(resampled(mono, config.rate / SOURCE_RATE));

    dk::Runner& solver = nl.padk.core.runner;
    dk::Options options = solver.options();
    for (const std::string& c : changes)
        if (!applySolverChange(c, options)) {
            why = "unknown solver option change " + c;
            return false;
        }
    // Set before the probe attaches and before the first sample, so every counted sample uses the
    // changed options.
    solver.setOptions(options);

    // Flushes denormals as the plug-in's audio thread does, so arithmetic on tiny values behaves
    // the same.
    dk::ScopedFlushDenormals ftz;  // as on the plug-in's audio thread
    SolverProbe probe;
    probe.attach(solver);
    run.output.resize(in.size());
    for (size_t k = 0; k < in.size(); ++k) run.output[k] = vex::sampleThrough(*core, in[k]);
    // Detaching also counts the last sample, which no later device evaluation marks.
    run.counts = probe.detach();

    // The power amp may run at its own rate. For example, 48000 input samples at 48 kHz with padk
    // at 96 kHz expect 96000 solver samples. A mismatch means samples were missed or counted
    // twice.
    const auto expected = std::int64_t(std::llround(double(in.size()) * nl.padk.rate / config.rate));
    if (run.counts.samples != expected) {
        why = "the probe saw " + std::to_string(run.counts.samples) + " of " + std::to_string(expected) + " samples";
        return false;
    }
    return true;
}

void printIterations(const std::string& name, const SolverCounts& c) {
    std::printf("\n%s: %lld power-amp samples, %.3f Newton iterations per sample (median %d, p99 %d, p99.9 %d, "
                "max %d)\n",
                name.c_str(), static_cast<long long>(c.samples), perSample(c.iterationSum, c), quantile(c, 0.5),
                quantile(c, 0.99), quantile(c, 0.999), int(c.iterations.size()) - 1);
    const char* const phases[3] = {"the block sweeps", "the whole system", "the rescue"};
    for (int k = 0; k < 3; ++k)
        std::printf("ended in %s: %.3f %% of the samples, %.3f iterations per sample of the run\n", phases[k],
                    percent(c.phaseSamples[k], c.samples), perSample(c.phaseIterations[k], c));
    std::printf("samples with a failure %lld; factorisations %.3f and reuses %.3f per sample\n\n",
                static_cast<long long>(c.failed), perSample(c.factorisations, c), perSample(c.reuses, c));
    std::printf("| Iterations | Samples | %% | Cumulative %% |\n|---:|---:|---:|---:|\n");
    std::int64_t cumulative = 0;
    const int top = int(c.iterations.size()) - 1;
    for (const Band& b : BANDS) {
        // Rows stop at the first band that starts beyond the maximum, so the table ends with the
        // band that contains it.
        if (b.from > top) break;
        const std::int64_t n = samplesIn(c, b.from, b.to);
        cumulative += n;
        // For example, {3, 3} prints "3", {11, 15} prints "11–15", and the last band prints
        // "201+".
        const std::string label = b.from == b.to           ? std::to_string(b.from)
                                  : b.to == BANDS_END - 1 ? std::to_string(b.from) + "+"
                                                          : std::to_string(b.from) + "–" + std::to_string(b.to);
        std::printf("| %s | %lld | %.3f | %.3f |\n", label.c_str(), static_cast<long long>(n), percent(n, c.samples),
                    percent(cumulative, c.samples));
    }
    std::fflush(stdout);
}

}  // namespace vexbench
