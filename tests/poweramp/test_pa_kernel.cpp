// The signal group's fixed-size Newton solve (poweramp/pa_kernel.h) against
// the generic runner's solve of the same group, on operating points of the
// real power amplifier: a settled core driven hard, its port voltages
// scattered around each sample's solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dk/dense.h"
#include "poweramp/pa_kernel.h"
#include "tests/poweramp/pa_test_util.h"

namespace {

constexpr int N = tpa::SIGNAL_PORTS;

// One start of the group's solve: the runner as the sample left it, with its
// port voltages moved to v, every device evaluated there by the device
// function and r = p + K i formed afresh.
dk::Runner startAt(const dk::Runner& from, const std::vector<double>& v) {
    dk::Runner r = from;
    std::copy(v.begin(), v.end(), r.v.begin());
    for (const dk::Dev& d : r.devs) {
        double jt[256];
        tpa::devFn(d, r.v.data() + d.port, r.i.data() + d.port, jt);
        for (int k = 0; k < d.np; ++k)
            for (int c = 0; c < d.np; ++c) r.J[static_cast<std::size_t>(d.port + k) * 16 + c] = jt[k * d.np + c];
    }
    const int np = r.sys.np;
    for (int a = 0; a < np; ++a) {
        double s = r.p[a];
        for (int b = 0; b < np; ++b) s += r.sys.Mpp.d[static_cast<std::size_t>(a) * np + b] * r.i[b];
        r.r[a] = s;
    }
    std::fill(r.luValid.begin(), r.luValid.end(), 0);
    r.iters = 0;
    return r;
}

tpa::KernelLimits limitsOf(const dk::Runner& r) {
    tpa::KernelLimits lim;
    lim.tol = r.tol;
    lim.stepTol = r.stepTol;
    lim.maxStep = r.maxStep;
    lim.contract = r.contract;
    lim.maxIter = r.maxIter;
    lim.widenSteps = r.widenSteps;
    return lim;
}

// The outcome of one solve by the kernel from the same start as a runner.
struct Outcome {
    std::vector<double> v, i, r, ka, state;
    std::vector<double> J;  // the evaluation's Jacobians in the runner's layout
    double entry = 0;
    tpa::KernelCounts counts;
    tpa::SignalFrame frame;
};

Outcome kernelFrom(const dk::Runner& start, const tpa::KernelLimits& lim, tpa::KernelIsa isa) {
    Outcome o;
    o.v = start.v;
    o.i = start.i;
    o.r = start.r;
    const int np = start.sys.np;
    EXPECT_EQ(np, tpa::CIRCUIT_PORTS);
    o.ka.assign(12 * N, 0.0);
    for (int c = 0; c < N; ++c)
        for (int row = 0; row < N; ++row) o.ka[12 * c + row] = start.sys.Mpp.d[static_cast<std::size_t>(row) * np + c];
    o.state.assign(tpa::KERNEL_STATE, 0.0);
    o.frame = tpa::SignalFrame{o.ka.data(), start.sys.MppT.d.data(), o.state.data(), start.devs.data(),
                               o.v.data(), nullptr, o.r.data()};
    std::vector<double> iEval(start.i);
    o.frame.i = iEval.data();
    tpa::evaluateSignal(o.frame, isa);
    o.J.assign(start.J.size(), 0.0);
    tpa::writeJacobian(o.state.data(), o.J.data(), 16);
    if (isa == tpa::KernelIsa::baseline) {
        for (int k = 0; k < N; ++k) EXPECT_EQ(iEval[k], o.i[k]) << "port " << k;
    }
    o.frame.i = o.i.data();
    o.entry = tpa::solveSignal(o.frame, lim, o.counts, isa);
    return o;
}

// Operating points: every 61st sample of a core at the plug-in's 96 kHz
// driven into clipping, each as the solver meets it and with its group's
// port voltages scattered by up to 1 V and by up to 30 V.
std::vector<dk::Runner> startingPoints() {
    tpa::Core c;
    c.init(96000, tpa::Vals{});
    c.retune([] {
        tpa::Vals v;
        v.mismatch = 0.06;
        return v;
    }());
    patest::settleInPlace(c);
    std::mt19937 rng(24);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<dk::Runner> starts;
    const auto input = [](double t) {
        return 25.0 * std::sin(2 * M_PI * 110 * t) + 6.0 * std::sin(2 * M_PI * 1370 * t);
    };
    patest::drive(c, 6100, input, [&](int s, double) {
        if (s % 61 != 60) return;
        for (double spread : {0.0, 1.0, 30.0}) {
            std::vector<double> v = c.runner.v;
            for (double& vk : v) vk += spread * unit(rng);
            starts.push_back(startAt(c.runner, v));
        }
    });
    return starts;
}

const std::vector<dk::Runner>& starts() {
    static const std::vector<dk::Runner> s = startingPoints();
    return s;
}

// The baseline version does the generic solve's arithmetic in its order:
// the same Jacobians, iterate, currents, r, entry residual and counts, bit
// for bit, and the factorisation it holds is the runner's.
TEST(SignalKernel, BaselineIsTheGenericSolveBitForBit) {
    int steps = 0, held = 0;
    for (const dk::Runner& s : starts()) {
        dk::Runner generic = s;
        const double entry = generic.solveGroup(0);
        const Outcome k = kernelFrom(s, limitsOf(s), tpa::KernelIsa::baseline);
        for (int row = 0; row < N; ++row)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(k.J[16 * row + c], s.J[16 * row + c]) << row << "," << c;
        EXPECT_EQ(k.entry, entry);
        EXPECT_EQ(k.counts.iters, generic.iters);
        EXPECT_EQ(k.counts.nFactor, generic.nFactor - s.nFactor);
        EXPECT_EQ(k.counts.nReuse, generic.nReuse - s.nReuse);
        for (int p = 0; p < N; ++p) {
            EXPECT_EQ(k.v[p], generic.v[p]) << "port " << p;
            EXPECT_EQ(k.i[p], generic.i[p]) << "port " << p;
        }
        for (int p = 0; p < tpa::CIRCUIT_PORTS; ++p) EXPECT_EQ(k.r[p], generic.r[p]) << "port " << p;
        steps += generic.iters;
        EXPECT_EQ(k.frame.held, k.counts.nFactor > 0);
        if (!k.frame.held) continue;
        ++held;
        std::vector<double> LU(N * N);
        std::vector<int> piv(N);
        tpa::writeFactors(k.state.data(), LU.data(), piv.data());
        EXPECT_EQ(LU, generic.groupA[0]);
        EXPECT_EQ(piv, generic.groupPiv[0]);
        std::vector<double> d(N), dk(N);
        for (int p = 0; p < N; ++p) d[p] = dk[p] = 1.0 + 0.1 * p;
        dk::lusAny(N, generic.groupA[0].data(), generic.groupPiv[0].data(), d.data());
        tpa::applyFactors(k.state.data(), dk.data(), tpa::KernelIsa::baseline);
        EXPECT_EQ(dk, d);
    }
    EXPECT_GT(steps, static_cast<int>(starts().size()));  // the starts do need Newton steps
    EXPECT_GT(held, static_cast<int>(starts().size()) / 2);
}

// The rectifier diodes' solve, the same way.
TEST(SignalKernel, RectifiersAreTheGenericSolveBitForBit) {
    int steps = 0;
    for (const dk::Runner& s : starts()) {
        dk::Runner generic = s;
        const double entry = generic.solveGroup(1);
        dk::Runner k = s;
        tpa::RectifierFrame f{k.sys.MppT.d.data(), k.J.data(), k.v.data(), k.i.data(), k.r.data()};
        tpa::KernelCounts n;
        EXPECT_EQ(tpa::solveRectifiers(f, limitsOf(s), n, tpa::KernelIsa::baseline), entry);
        EXPECT_EQ(n.iters, generic.iters);
        EXPECT_EQ(k.v, generic.v);
        EXPECT_EQ(k.i, generic.i);
        EXPECT_EQ(k.r, generic.r);
        for (int p : {N, N + 1}) EXPECT_EQ(k.J[16 * p], generic.J[16 * p]) << "port " << p;
        steps += n.iters;
    }
    EXPECT_GT(steps, static_cast<int>(starts().size()));
}

// With fused multiply-adds (where the processor has them) the solution is
// the generic one within the Newton tolerance: at the plug-in's options
// within the tolerance of the generic iterate, and, solved to 1e-11 V,
// within 1e-8 V of it. Starts from which the generic solve does not end
// within its iterations (some of those scattered by 30 V) are left out.
TEST(SignalKernel, FusedVersionFindsTheGenericSolution) {
    if (!tpa::hasV3()) GTEST_SKIP() << "the processor has no x86-64-v3 version to compare";
    for (bool tight : {false, true}) {
        double worst = 0.0;
        int compared = 0;
        for (const dk::Runner& s : starts()) {
            dk::Runner generic = s;
            if (tight) {
                generic.tol = 1e-11;
                generic.stepTol = 0.0;
                generic.maxIter = 40;
            }
            generic.solveGroup(0);
            if (generic.iters >= generic.maxIter) continue;
            const Outcome k = kernelFrom(s, limitsOf(generic), tpa::KernelIsa::v3);
            for (int p = 0; p < N; ++p) worst = std::max(worst, std::fabs(k.v[p] - generic.v[p]));
            ++compared;
        }
        EXPECT_GT(compared, static_cast<int>(starts().size()) * 2 / 3);
        EXPECT_LE(worst, tight ? 1e-8 : starts()[0].tol) << (tight ? "solved to 1e-11 V" : "the plug-in's options");
    }
}

}  // namespace
