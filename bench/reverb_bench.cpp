// Spring reverb: cost of trev::Rev::step per sample at
// 48 kHz, one sample per benchmark iteration, so the reported time is
// nanoseconds per sample. Also the tank alone and a channel whose level
// glides all the time (a recompilation every 256 samples).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dk/denormals.h"
#include "reverb/reverb_circuit.h"
#include "reverb/spring_tank.h"

namespace {

constexpr double kFs = 48000;
constexpr double kPi = 3.14159265358979323846;

// One second of a guitar-like test signal at the reverb send (volts).
const std::vector<double>& input() {
    static const std::vector<double> x = [] {
        std::vector<double> v(48000);
        for (std::size_t n = 0; n < v.size(); ++n) {
            const double t = n / kFs;
            v[n] = 0.5 * std::sin(2 * kPi * 196 * t) +
                   0.3 * std::sin(2 * kPi * 659 * t) * std::exp(-3 * std::fmod(t, 0.5));
        }
        return v;
    }();
    return x;
}

void runRev(benchmark::State& state, double level, bool linear, double nonlinearity) {
    dk::ScopedFlushDenormals ftz;
    trev::Rev rev;
    rev.init(kFs, level, linear, nonlinearity);
    const std::vector<double>& x = input();
    std::size_t n = 0;
    for (std::size_t k = 0; k < x.size(); ++k) benchmark::DoNotOptimize(rev.step(x[k]));  // warm-up
    for (auto _ : state) {
        benchmark::DoNotOptimize(rev.step(x[n]));
        if (++n == x.size()) n = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RevStep_Level0_Bypass(benchmark::State& state) { runRev(state, 0.0, false, 5); }
void BM_RevStep_Level05_LinearTank(benchmark::State& state) { runRev(state, 0.5, true, 0); }
void BM_RevStep_Level05_NonlinearTank(benchmark::State& state) { runRev(state, 0.5, false, 5); }
void BM_RevStep_Level05_NonlinearTank10(benchmark::State& state) { runRev(state, 0.5, false, 10); }

// The level target swaps between 0.3 and 0.7 every 0.25 s, so the channel
// recompiles the level pot every 256 samples most of the time.
void BM_RevStep_Gliding(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    trev::Rev rev;
    rev.init(kFs, 0.3, false, 5);
    const std::vector<double>& x = input();
    std::size_t n = 0;
    for (auto _ : state) {
        if (n % 12000 == 0) rev.levelTarget = rev.levelTarget < 0.5 ? 0.7 : 0.3;
        benchmark::DoNotOptimize(rev.step(x[n]));
        if (++n == x.size()) n = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["recompilations"] = static_cast<double>(rev.retunes + rev.builds);
}

void runTank(benchmark::State& state, bool linear) {
    dk::ScopedFlushDenormals ftz;
    springrev::Tank tank;
    tank.setup(kFs, springrev::Params{}, linear, 5);
    const std::vector<double>& x = input();
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tank.process(0.02 * x[n]));
        if (++n == x.size()) n = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Tank_Linear(benchmark::State& state) { runTank(state, true); }
void BM_Tank_Nonlinear(benchmark::State& state) { runTank(state, false); }

// The circuit's solver step alone (the tank's contribution held at zero).
void BM_RevRunner_Step(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    trev::Rev rev;
    rev.init(kFs, 0.5, true, 0);
    const std::vector<double>& x = input();
    std::size_t n = 0;
    double u[3] = {0, 0, 0}, y[4];
    for (auto _ : state) {
        u[0] = -0.33 * x[n];
        rev.runner.step(u, y);
        benchmark::DoNotOptimize(y[0]);
        if (++n == x.size()) n = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RevStep_Level0_Bypass);
BENCHMARK(BM_RevStep_Level05_LinearTank);
BENCHMARK(BM_RevStep_Level05_NonlinearTank);
BENCHMARK(BM_RevStep_Level05_NonlinearTank10);
BENCHMARK(BM_RevStep_Gliding);
BENCHMARK(BM_Tank_Linear);
BENCHMARK(BM_Tank_Nonlinear);
BENCHMARK(BM_RevRunner_Step);
