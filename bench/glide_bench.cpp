// Cost of one glide step of the nonlinear core (the work a knob sweep adds
// once every 256 samples) beside the cost of 256 samples of steady
// processing at the default setting, at 2x oversampling with the power
// amplifier: a sweep of all knobs at once adds one presence, one mismatch and
// one section step per 256 samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/lin_core.h"
#include "core/nl_core.h"
#include "dk/denormals.h"

namespace {

constexpr double kFs = 48000;
constexpr int kGlidePeriod = 256;

vex::Target defaultTarget() {
    vex::Target t;
    t.parts = vex::Parts{};
    t.distortion = true;
    t.os = 2;
    t.tapAmp = true;
    t.mismatch = 0.08;
    return t;
}

// A warmed-up core playing a quiet plucked note.
struct Rig {
    vex::NlCore core{kFs, defaultTarget()};
    std::vector<double> x;
    std::size_t pos = 0;

    Rig() {
        core.setTarget(defaultTarget());
        x.resize(static_cast<std::size_t>(kFs));
        for (std::size_t n = 0; n < x.size(); ++n)
            x[n] = 0.3 * std::sin(2 * M_PI * 110.0 * n / kFs) * std::exp(-4.0 * n / kFs);
        play(4 * kGlidePeriod);
    }
    double play(int samples) {
        double sink = 0;
        for (int i = 0; i < samples; ++i) {
            core.tick();
            sink += core.step(x[pos]);
            if (++pos == x.size()) pos = 0;
        }
        return sink;
    }
};

void BM_SteadyBlock256(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    Rig rig;
    for (auto _ : state) benchmark::DoNotOptimize(rig.play(kGlidePeriod));
}
BENCHMARK(BM_SteadyBlock256)->Unit(benchmark::kMicrosecond);

// The same 256 samples while every knob is swept: a new target each 256
// samples with all seven preamp knobs, presence and mismatch moved, so that
// every glide runs all the time: what a sweep adds over BM_SteadyBlock256.
void BM_SweepAllKnobsBlock256(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    Rig rig;
    vex::Target t = defaultTarget();
    double phase = 0;
    for (auto _ : state) {
        phase += 0.05;
        const double knob = 0.5 + 0.4 * std::sin(phase);
        vex::Setting& s = t.setting;
        s.treble = s.middle = s.bass = s.vol1 = s.vol2 = s.level1 = s.master = s.presence = knob;
        t.mismatch = 0.1 * knob;
        rig.core.setTarget(t);
        benchmark::DoNotOptimize(rig.play(kGlidePeriod));
    }
}
BENCHMARK(BM_SweepAllKnobsBlock256)->Unit(benchmark::kMicrosecond);

// Presence and mismatch targets swing between two values, so every step moves.
void BM_GlideStepPresence(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    Rig rig;
    bool up = false;
    for (auto _ : state) {
        rig.core.padk.presTarget = (up = !up) ? 0.9 : 0.1;
        rig.core.padk.glide();
    }
}
BENCHMARK(BM_GlideStepPresence)->Unit(benchmark::kMicrosecond);

void BM_GlideStepMismatch(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    Rig rig;
    bool up = false;
    for (auto _ : state) {
        rig.core.padk.misTarget = (up = !up) ? 0.1 : 0.0;
        rig.core.padk.glide();
    }
}
BENCHMARK(BM_GlideStepMismatch)->Unit(benchmark::kMicrosecond);

// A tone-stack step: the five sections recompiled for a new treble position.
void BM_GlideStepTreble(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    Rig rig;
    vex::Setting s = rig.core.work;
    bool up = false;
    for (auto _ : state) {
        s.treble = (up = !up) ? 0.3 : 0.7;
        rig.core.amp.retarget(rig.core.parts, s);
    }
}
BENCHMARK(BM_GlideStepTreble)->Unit(benchmark::kMicrosecond);

// The linear core with the power amp, steady and with every knob swept (a
// new target each 256 samples: the preamp recompiled and cross-faded, the
// linearised power amp recompiled for presence and mismatch).
void linearBlocks(benchmark::State& state, bool sweep) {
    dk::ScopedFlushDenormals ftz;
    vex::Target t = defaultTarget();
    t.distortion = false;
    vex::LinCore core(kFs);
    core.setTarget(t);
    double phase = 0, sink = 0;
    for (auto _ : state) {
        if (sweep) {
            phase += 0.05;
            const double knob = 0.5 + 0.4 * std::sin(phase);
            vex::Setting& s = t.setting;
            s.treble = s.middle = s.bass = s.vol1 = s.vol2 = s.level1 = s.master = s.presence = knob;
            t.mismatch = 0.1 * knob;
            core.setTarget(t);
        }
        for (int i = 0; i < kGlidePeriod; ++i) {
            core.tick();
            sink += core.step(0.1 * std::sin(0.05 * i));
        }
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK_CAPTURE(linearBlocks, steady256, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(linearBlocks, sweepAllKnobs256, true)->Unit(benchmark::kMicrosecond);

}  // namespace
