// Cost of the nonlinear core per base-rate sample at 48 kHz on a guitar-like
// signal, for every oversampling mode, with the signal taken after the
// preamp or after the power amplifier (and once with reverb).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dk/denormals.h"
#include "core/nl_core.h"

namespace {

const double kFs = 48000;
const int kBlock = 512;

// Plucked notes: a few decaying harmonics, a new note every quarter second.
std::vector<double> guitar() {
    std::vector<double> x(static_cast<size_t>(kFs));
    const double notes[4] = {82.41, 110.0, 146.83, 196.0};
    for (size_t n = 0; n < x.size(); ++n) {
        // Each quarter second (12000 samples) starts the next of the four notes, so the one-second
        // buffer holds notes 0 to 3; for example, n = 12000 gives note 1 at 110 Hz.
        const int note = int(n / (kFs / 4));
        // t is the time since the current note began, so the exp(-6 t) decay restarts with each
        // pluck.
        const double t = (n - note * kFs / 4) / kFs;
        double s = 0;
        for (int h = 1; h <= 6; ++h) s += std::sin(2 * 3.14159265358979 * notes[note] * h * t) / h;
        x[n] = 0.4 * s * std::exp(-6 * t);
    }
    return x;
}

void coreBench(benchmark::State& state, int os, bool tap, bool eco, double reverb) {
    dk::ScopedFlushDenormals ftz;
    vex::Target t;
    t.parts = vex::Parts{};
    t.setting.vol1 = t.setting.vol2 = t.setting.level1 = vex::potTaper(5.5, 0);
    t.setting.treble = t.setting.bass = t.setting.master = vex::potTaper(8, 0);
    t.setting.middle = 0.15;
    for (auto& v : t.setting.tube) v = 3;
    t.distortion = true;
    t.os = os;
    t.tapAmp = tap;
    t.eco = eco;
    t.reverb = reverb;
    t.mismatch = 0.08;
    vex::NlCore core(kFs, t);
    core.setTarget(t);
    const std::vector<double> x = guitar();
    size_t pos = 0;
    double sink = 0;
    for (auto _ : state) {
        // One benchmark iteration runs kBlock samples, and pos wraps so the one-second signal
        // loops.
        for (int i = 0; i < kBlock; ++i) {
            core.tick();
            sink += core.step(x[pos]);
            if (++pos == x.size()) pos = 0;
        }
    }
    benchmark::DoNotOptimize(sink);
    // kIsRate with kInvert turns samples per second of CPU time into seconds per sample.
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Audio seconds per CPU second, inverted, gives the CPU time one second of 48 kHz audio costs;
    // for example, 512 samples in 1 ms is 10.67 ms of audio, a share of about 0.094 of one core.
    state.counters["cpu_share_48k"] = benchmark::Counter(double(state.iterations()) * kBlock / kFs,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// The captured arguments are the oversampling factor, the tap after the power amplifier, eco mode
// and the reverb level.
BENCHMARK_CAPTURE(coreBench, os1_preamp, 1, false, false, 0.0);
BENCHMARK_CAPTURE(coreBench, os2_preamp, 2, false, false, 0.0);
BENCHMARK_CAPTURE(coreBench, os2eco_preamp, 2, false, true, 0.0);
BENCHMARK_CAPTURE(coreBench, os4_preamp, 4, false, false, 0.0);
BENCHMARK_CAPTURE(coreBench, os1_amp, 1, true, false, 0.0);
BENCHMARK_CAPTURE(coreBench, os2_amp, 2, true, false, 0.0);
BENCHMARK_CAPTURE(coreBench, os2eco_amp, 2, true, true, 0.0);
BENCHMARK_CAPTURE(coreBench, os4_amp, 4, true, false, 0.0);
BENCHMARK_CAPTURE(coreBench, os2_amp_reverb5, 2, true, false, 0.5);
