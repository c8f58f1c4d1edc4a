// Power amplifier: cost of one sample at the rates the preamp runs it at, on
// a loud guitar-like signal, and of settling one operating point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dk/denormals.h"
#include "poweramp/pa_cache.h"
#include "poweramp/pa_kernel.h"

namespace {

// Plucked low E and A notes: decaying harmonics, re-plucked every 0.25 s,
// loud enough (peaks near 20 V at the effects-loop return) to clip the
// output stage on the attacks.
std::vector<double> guitar(double rate) {
    std::vector<double> x(static_cast<std::size_t>(rate));
    for (std::size_t s = 0; s < x.size(); ++s) {
        const double t = s / rate;
        const int note = static_cast<int>(t / 0.25);
        const double tn = t - 0.25 * note;
        const double f0 = note % 2 ? 110.0 : 82.41;
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * f0 * h * tn) * std::exp(-tn * (3 + h)) / h;
        x[s] = 20 * v;
    }
    return x;
}

// The second argument picks the solvers of the signal and rectifier
// groups: 0 the runner's generic ones, 1 the fixed-size kernels' baseline
// version, 2 the kernels' version for the processor (the plug-in's).
void BM_PowerAmpSample(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    const double rate = static_cast<double>(state.range(0));
    vex::PaDk pa;
    pa.rate = rate;
    pa.baseRate = 48000;
    vex::PaDk::settled(rate, vex::defaultPaVals(0.5, 0), true, nullptr);
    pa.setTarget(vex::stockParts(), 0.5, 0);
    if (state.range(1) == 0) {
        pa.core.runner.setGroupSolver(tpa::SIGNAL_GROUP, nullptr);
        pa.core.runner.setGroupSolver(tpa::SUPPLY_GROUP, nullptr);
    } else if (state.range(1) == 1) {
        tpa::installKernels(pa.core.runner, tpa::KernelIsa::baseline);
    }
    const std::vector<double> x = guitar(rate);
    const double rails[3] = {0, 0, 0};
    double dev[3];
    std::size_t s = 0;
    double iters = 0, phase2 = 0, phase3 = 0, samples = 0;
    const int sweeps = pa.core.runner.options().maxSweeps, full = pa.core.runner.options().maxFull;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pa.run(x[s], rails, dev));
        if (++s == x.size()) s = 0;
        const dk::Runner& r = pa.core.runner;
        iters += r.stats().iters;
        phase2 += r.stats().sweeps >= sweeps;
        phase3 += r.stats().sweeps >= sweeps + full;
        samples += 1;
    }
    state.counters["newton_iters"] = iters / samples;
    state.counters["phase2_pct"] = 100 * phase2 / samples;
    state.counters["phase3_pct"] = 100 * phase3 / samples;
    state.counters["fails"] = pa.core.runner.stats().fails;
}
BENCHMARK(BM_PowerAmpSample)->ArgsProduct({{48000, 96000, 192000}, {0, 1, 2}});

void BM_SettleOneKey(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    const double rate = 48000;
    const tpa::Vals v = vex::defaultPaVals(0.5, 0.0123);
    double iters = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(vex::PaDk::mtx());
            vex::PaDk::cache().erase(vex::PaDk::keyOf(rate, v));
        }
        benchmark::DoNotOptimize(vex::PaDk::settled(rate, v, true, nullptr));
    }
    tpa::Core c;
    c.init(rate, v);
    const auto n = static_cast<long long>(0.6 * rate);
    for (long long k = 0; k < n; ++k) {
        c.run(0, 0, 0, 0);
        iters += c.runner.stats().iters;
    }
    state.counters["newton_iters"] = iters / n;
    state.counters["ns_per_sample"] = benchmark::Counter(n * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SettleOneKey)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
