// The probe's per-sample statistics against the same statistics read
// directly after every step of a twin power amplifier driven into clipping,
// with the plug-in's solver options and with options that send samples on
// to the rescue; and the probed amplifier's output against the twin's.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bench/tools/solver_probe.h"
#include "dk/denormals.h"
#include "poweramp/pa_cache.h"

namespace {

// What the probe should find, counted by stepping the runner by hand.
vexbench::SolverCounts readAfterEachStep(vex::PaDk& pa, const std::vector<double>& x, std::vector<double>& y) {
    vexbench::SolverCounts c;
    dk::Runner& run = pa.core.runner;
    const dk::Options& o = run.options();
    const double rails[3] = {0, 0, 0};
    double dev[3];
    for (double s : x) {
        const dk::Stats before = run.stats();
        y.push_back(pa.run(s, rails, dev));
        const dk::Stats& st = run.stats();
        const auto n = static_cast<std::size_t>(st.iters);
        if (c.iterations.size() <= n) c.iterations.resize(n + 1, 0);
        ++c.iterations[n];
        ++c.samples;
        c.iterationSum += st.iters;
        const int phase = st.sweeps < o.maxSweeps ? 0 : st.sweeps < o.maxSweeps + o.maxFull ? 1 : 2;
        ++c.phaseSamples[phase];
        c.phaseIterations[phase] += st.iters;
        c.failed += st.fails > before.fails ? 1 : 0;
        c.factorisations += st.nFactor - before.nFactor;
        c.reuses += st.nReuse - before.nReuse;
    }
    return c;
}

vexbench::SolverCounts probed(vex::PaDk& pa, const std::vector<double>& x, std::vector<double>& y) {
    vexbench::SolverProbe probe;
    probe.attach(pa.core.runner);
    const double rails[3] = {0, 0, 0};
    double dev[3];
    for (double s : x) y.push_back(pa.run(s, rails, dev));
    return probe.detach();
}

// A loud low E, plucked every 50 ms, at the effects-loop return (volts).
std::vector<double> pluckedE(double rate, int samples) {
    std::vector<double> x(static_cast<std::size_t>(samples));
    for (std::size_t s = 0; s < x.size(); ++s) {
        const double t = std::fmod(s / rate, 0.05);
        x[s] = 60.0 * std::sin(2 * M_PI * 82.41 * s / rate) * std::exp(-20 * t);
    }
    return x;
}

struct Case {
    const char* name;
    int maxSweeps, maxFull;
    bool needsRescue;
};

TEST(SolverProbe, CountsWhatEachStepLeaves) {
    dk::ScopedFlushDenormals ftz;
    const double rate = 96000;
    const std::vector<double> x = pluckedE(rate, 9600);
    const Case cases[] = {{"the plug-in's options", -1, -1, false}, {"one sweep, no whole system", 1, 0, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        vex::PaDk pa;
        pa.rate = rate;
        pa.baseRate = 48000;
        vex::PaDk::settled(rate, vex::defaultPaVals(0.5, 0), true, nullptr);
        pa.setTarget(vex::stockParts(), 0.5, 0);
        if (k.maxSweeps >= 0) {
            dk::Options o = pa.core.runner.options();
            o.maxSweeps = k.maxSweeps;
            o.maxFull = k.maxFull;
            pa.core.runner.setOptions(o);
        }
        vex::PaDk twin = pa;
        const dk::DevFn devFn = pa.core.runner.devFn;

        std::vector<double> yWant, yGot;
        const vexbench::SolverCounts want = readAfterEachStep(twin, x, yWant);
        const vexbench::SolverCounts got = probed(pa, x, yGot);

        EXPECT_EQ(yGot, yWant);  // the probe leaves the simulation alone
        EXPECT_EQ(got.iterations, want.iterations);
        EXPECT_EQ(got.samples, want.samples);
        EXPECT_EQ(got.iterationSum, want.iterationSum);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(got.phaseSamples[p], want.phaseSamples[p]) << "phase " << p;
            EXPECT_EQ(got.phaseIterations[p], want.phaseIterations[p]) << "phase " << p;
        }
        EXPECT_EQ(got.failed, want.failed);
        EXPECT_EQ(got.factorisations, want.factorisations);
        EXPECT_EQ(got.reuses, want.reuses);
        EXPECT_EQ(pa.core.runner.devFn, devFn);  // given back
        if (k.needsRescue) {
            EXPECT_GT(want.phaseSamples[2], 0);
        }
        EXPECT_GT(want.iterations.size(), 3u);
    }
}

}  // namespace
