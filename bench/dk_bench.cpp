// Benchmarks of the circuit solver kernel: the size-specialised LU
// pair at the Newton-matrix sizes of the plug-in's circuits, one runtime
// solver step on a power-amplifier-shaped circuit and its panel products, and
// recompiling that circuit afresh or in place.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "dk/compiler.h"
#include "dk/dense.h"
#include "dk/denormals.h"
#include "dk/runner.h"
#include "tests/dk/pa_shape.h"

namespace {

using LuFn = bool (*)(int, double*, int*);
using LusFn = void (*)(int, const double*, const int*, double*);

// Factorise and solve a fresh copy of a well-conditioned n x n matrix (the
// copy stands for buildA, which writes the matrix anew every iteration).
template <LuFn lu, LusFn lus>
void luSolve(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    std::vector<double> A0(static_cast<std::size_t>(n) * n), A(A0.size()), b0(n), b(n);
    for (auto& a : A0) a = U(rng);
    for (int k = 0; k < n; ++k) A0[k * n + k] += n;
    for (auto& x : b0) x = U(rng);
    std::vector<int> piv(n);
    for (auto _ : state) {
        A = A0;
        b = b0;
        const bool ok = lu(n, A.data(), piv.data());
        lus(n, A.data(), piv.data(), b.data());
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

// luAny + lusAny: the size-specialised instances up to 32, the general loop above.
void BM_LuSolve(benchmark::State& state) { luSolve<dk::luAny, dk::lusAny>(state); }
BENCHMARK(BM_LuSolve)->Arg(2)->Arg(5)->Arg(11)->Arg(16)->Arg(32)->Arg(40);

// The general loop at the same sizes, for comparison with the fixed instances.
void BM_LuSolveGeneral(benchmark::State& state) { luSolve<dk::luGeneral, dk::lusGeneral>(state); }
BENCHMARK(BM_LuSolveGeneral)->Arg(2)->Arg(5)->Arg(11)->Arg(16);

// One Runner::step of the power-amplifier-shaped circuit (24 states, 6
// inputs, 13 ports: a group of 11 ports from two triodes, two pentodes and the
// integrating core, and a group of two rectifier diodes), reuseBig on,
// contract 0.1, settled for one second first, driven by a 440 Hz signal.
void BM_RunnerStepPowerAmp(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    const double fs = 48000;
    const double amp = static_cast<double>(state.range(0));
    dkshape::Circuit c = dkshape::build();
    dk::Runner r;
    dkshape::setup(r, c, dk::compile(c.net, fs));
    double u[6], y[6];
    long k = 0;
    for (; k < 48000; ++k) {
        dkshape::inputs(fs, k, 0.0, u);
        r.step(u, y);
    }
    long iters = 0, samples = 0;
    const auto f0 = r.stats().nFactor, r0 = r.stats().nReuse;
    for (auto _ : state) {
        dkshape::inputs(fs, k, amp * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(k) / fs), u);
        r.step(u, y);
        benchmark::DoNotOptimize(y);
        iters += r.stats().iters;
        ++samples;
        ++k;
    }
    state.counters["iters/step"] = static_cast<double>(iters) / static_cast<double>(samples);
    state.counters["factor/step"] = static_cast<double>(r.stats().nFactor - f0) / static_cast<double>(samples);
    state.counters["reuse/step"] = static_cast<double>(r.stats().nReuse - r0) / static_cast<double>(samples);
    state.counters["fails"] = r.stats().fails;
}
BENCHMARK(BM_RunnerStepPowerAmp)->Arg(0)->Arg(2)->Arg(20);

// The four panel products of one step of the same circuit as the runner
// closes them (p = cp [x u], K i, the state and output products), on fixed
// inputs: the register-blocked kernels on their own.
void BM_PanelProductsPowerAmp(benchmark::State& state) {
    dkshape::Circuit c = dkshape::build();
    dk::Runner r;
    dkshape::setup(r, c, dk::compile(c.net, 48000));
    const dk::Sys& s = r.sys;
    std::vector<double> in(static_cast<std::size_t>(s.nx + s.nu + s.np)), out(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) in[k] = 0.01 * static_cast<double>(k) - 0.2;
    for (auto _ : state) {
        s.cp.apply(in.data(), out.data());
        s.ck.apply(in.data(), out.data());
        s.cx.apply(in.data(), out.data());
        s.cy.apply(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PanelProductsPowerAmp);

}  // namespace

namespace {

// Recompiling the power-amplifier-shaped circuit for new resistor values: a
// fresh compile and set (allocating) against the in-place compileInto and
// Runner::retune (allocation-free, the same matrices).
void BM_RecompileFresh(benchmark::State& state) {
    dkshape::Circuit c = dkshape::build();
    dk::Runner r;
    dkshape::setup(r, c, dk::compile(c.net, 48000));
    double scale = 1.0;
    for (auto _ : state) {
        scale = scale > 1.5 ? 1.0 : scale * 1.01;
        c.net.rs[0].v = 220e3 * scale;
        r.set(dk::compile(c.net, 48000));
        benchmark::DoNotOptimize(r.sys.Mpp.d.data());
    }
}
BENCHMARK(BM_RecompileFresh);

void BM_RecompileInPlace(benchmark::State& state) {
    dkshape::Circuit c = dkshape::build();
    dk::Sys sys = dk::compile(c.net, 48000);
    sys.storeAll();
    dk::Runner r;
    dkshape::setup(r, c, sys);
    dk::CompileWork work;
    double scale = 1.0;
    for (auto _ : state) {
        scale = scale > 1.5 ? 1.0 : scale * 1.01;
        c.net.rs[0].v = 220e3 * scale;
        const bool ok = dk::compileInto(sys, c.net, 48000, work) && r.retune(sys);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_RecompileInPlace);

}  // namespace
