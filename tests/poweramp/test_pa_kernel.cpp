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

// One start of the groups' solves: the runner as the sample left it (r =
// p + K i), with its port voltages moved to v, every device evaluated there
// and r updated, no factorisation held.
dk::Runner startAt(const dk::Runner& from, const std::vector<double>& v) {
    dk::Runner r = from;
    std::copy(v.begin(), v.end(), r.v.begin());
    r.restartHistory();
    for (int g = 0; g < r.groupCount(); ++g) r.evalGroup(g);
    return r;
}

tpa::KernelLimits limitsOf(const dk::Runner& r) {
    const dk::Options& o = r.options();
    tpa::KernelLimits lim;
    lim.tol = o.tol;
    lim.stepTol = o.stepTol;
    lim.maxStep = o.maxStep;
    lim.contract = o.contract;
    lim.maxIter = o.maxIter;
    lim.widenSteps = o.widenSteps;
    return lim;
}

// The generic solve of group g from a start, the runner's own solvers
// taken out; the steps it took.
int genericSolve(dk::Runner& r, int g, double& entry) {
    r.setGroupSolver(g, nullptr);
    const int before = r.stats().iters;
    entry = r.solveGroup(g);
    return r.stats().iters - before;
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
    o.r = start.ports().r;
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
    o.J.assign(start.ports().J.size(), 0.0);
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
        double entry;
        const int iters = genericSolve(generic, 0, entry);
        const Outcome k = kernelFrom(s, limitsOf(s), tpa::KernelIsa::baseline);
        for (int row = 0; row < N; ++row)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(k.J[16 * row + c], s.ports().J[16 * row + c]) << row << "," << c;
        EXPECT_EQ(k.entry, entry);
        EXPECT_EQ(k.counts.iters, iters);
        EXPECT_EQ(k.counts.nFactor, generic.stats().nFactor - s.stats().nFactor);
        EXPECT_EQ(k.counts.nReuse, generic.stats().nReuse - s.stats().nReuse);
        for (int p = 0; p < N; ++p) {
            EXPECT_EQ(k.v[p], generic.v[p]) << "port " << p;
            EXPECT_EQ(k.i[p], generic.i[p]) << "port " << p;
        }
        for (int p = 0; p < tpa::CIRCUIT_PORTS; ++p) EXPECT_EQ(k.r[p], generic.ports().r[p]) << "port " << p;
        steps += iters;
        EXPECT_EQ(k.frame.held, k.counts.nFactor > 0);
        if (!k.frame.held) continue;
        ++held;
        const dk::Runner::Group& grp = generic.group(0);
        std::vector<double> LU(N * N);
        std::vector<int> piv(N);
        tpa::writeFactors(k.state.data(), LU.data(), piv.data());
        EXPECT_EQ(LU, grp.A);
        EXPECT_EQ(piv, grp.piv);
        std::vector<double> d(N), dk(N);
        for (int p = 0; p < N; ++p) d[p] = dk[p] = 1.0 + 0.1 * p;
        dk::lusAny(N, grp.A.data(), grp.piv.data(), d.data());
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
        double entry;
        const int iters = genericSolve(generic, 1, entry);
        dk::Runner k = s;
        std::vector<double> J = s.ports().J, r = s.ports().r;
        tpa::RectifierFrame f{k.sys.MppT.d.data(), J.data(), k.v.data(), k.i.data(), r.data()};
        tpa::KernelCounts n;
        EXPECT_EQ(tpa::solveRectifiers(f, limitsOf(s), n, tpa::KernelIsa::baseline), entry);
        EXPECT_EQ(n.iters, iters);
        EXPECT_EQ(k.v, generic.v);
        EXPECT_EQ(k.i, generic.i);
        EXPECT_EQ(r, generic.ports().r);
        for (int p : {N, N + 1}) EXPECT_EQ(J[16 * p], generic.ports().J[16 * p]) << "port " << p;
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
                dk::Options o = s.options();
                o.tol = 1e-11;
                o.stepTol = 0.0;
                o.maxIter = 40;
                generic.setOptions(o);
            }
            double entry;
            if (genericSolve(generic, 0, entry) >= generic.options().maxIter) continue;
            const Outcome k = kernelFrom(s, limitsOf(generic), tpa::KernelIsa::v3);
            for (int p = 0; p < N; ++p) worst = std::max(worst, std::fabs(k.v[p] - generic.v[p]));
            ++compared;
        }
        EXPECT_GT(compared, static_cast<int>(starts().size()) * 2 / 3);
        EXPECT_LE(worst, tight ? 1e-8 : starts()[0].options().tol)
            << (tight ? "solved to 1e-11 V" : "the plug-in's options");
    }
}

// Installed in the runner, the kernels play the circuit as the generic
// solvers do: a settled core driven into clipping gives the same speaker
// voltage within 1e-6 of its peak, with the baseline and the fused versions. (Each
// solve ends within the Newton tolerance; whether the runs also agree bit
// for bit depends on the guesses the runner's companions made before.)
TEST(SignalKernel, InstalledTheCoreSoundsTheSame) {
    tpa::Core generic;
    generic.init(96000, tpa::Vals{});
    patest::settleInPlace(generic);
    EXPECT_EQ(generic.runner.group(tpa::SIGNAL_GROUP).solver != nullptr, tpa::hasV3());  // where they pay
    generic.runner.setGroupSolver(tpa::SIGNAL_GROUP, nullptr);
    generic.runner.setGroupSolver(tpa::SUPPLY_GROUP, nullptr);
    tpa::Core base = generic, fused = generic;
    ASSERT_TRUE(tpa::installKernels(base.runner, tpa::KernelIsa::baseline));
    if (tpa::hasV3()) {
        ASSERT_TRUE(tpa::installKernels(fused.runner, tpa::KernelIsa::v3));
    }
    double worstBase = 0.0, worstFused = 0.0;
    for (int s = 0; s < 9600; ++s) {
        const double t = s / 96000.0;
        const double x = 30.0 * std::sin(2 * M_PI * 82.4 * t) + 8.0 * std::sin(2 * M_PI * 1650 * t);
        const double y = generic.run(x, 0, 0, 0);
        worstBase = std::max(worstBase, std::fabs(base.run(x, 0, 0, 0) - y));
        worstFused = std::max(worstFused, std::fabs(fused.run(x, 0, 0, 0) - y));
    }
    EXPECT_GT(generic.peak, 20.0);  // the output stage clips
    EXPECT_LE(worstBase, 1e-6 * generic.peak);
    EXPECT_LE(worstFused, 1e-6 * generic.peak);
}

}  // namespace
