// Runtime solver: its edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dk/compiler.h"
#include "dk/runner.h"

namespace {

std::string nodeName(int k) {
    std::string s = std::to_string(k);
    s.insert(s.begin(), 'n');
    return s;
}

// Device kinds of this file's device function.
enum { LINEAR = 0, DIODE = 1, INFINITE = 2, ZERO = 3, MATRIX = 4, SATURATING = 5 };

struct LinParams {
    double g;   // conductance
    double i0;  // current at v = 0
};

struct TanhParams {
    double peak;    // current far from the middle (A)
    double middle;  // voltage where the current crosses zero
    double width;   // voltage over which it swings
};

void testDev(const dk::Dev& d, const double* v, double* i, double* J) {
    switch (d.kind) {
        case SATURATING: {  // i = peak tanh((v - middle) / width)
            const auto* p = static_cast<const TanhParams*>(d.data);
            const double t = std::tanh((v[0] - p->middle) / p->width);
            i[0] = p->peak * t;
            J[0] = p->peak * (1.0 - t * t) / p->width;
            break;
        }
        case LINEAR: {
            const auto* p = static_cast<const LinParams*>(d.data);
            i[0] = p->g * v[0] + p->i0;
            J[0] = p->g;
            break;
        }
        case DIODE: {
            // 1N4148-like: Is = 2.52 nA, n Vt = 45.3 mV, linear beyond 40 n Vt
            const double Is = 2.52e-9, nVt = 0.0453, t = v[0] / nVt;
            const double e = std::exp(std::min(t, 40.0));
            i[0] = Is * (e * (t > 40.0 ? 1.0 + t - 40.0 : 1.0) - 1.0);
            J[0] = Is * e / nVt;
            break;
        }
        case INFINITE:
            i[0] = std::numeric_limits<double>::infinity();
            J[0] = 1.0;
            break;
        case MATRIX:  // i = M v with a fixed dense M (any port count)
            for (int k = 0; k < d.np; ++k) {
                i[k] = 0.0;
                for (int c = 0; c < d.np; ++c) {
                    const double m = 0.01 * (k + 1) - 0.003 * c + (k == c ? 0.02 : 0.0);
                    J[k * d.np + c] = m;
                    i[k] += m * v[c];
                }
            }
            break;
        default:
            for (int k = 0; k < d.np; ++k) {
                i[k] = 0.0;
                for (int c = 0; c < d.np; ++c) J[k * d.np + c] = 0.0;
            }
    }
}

dk::Dev dev(int kind, int port, const void* data = nullptr) {
    dk::Dev d;
    d.kind = kind;
    d.port = port;
    d.np = 1;
    d.data = data;
    return d;
}

// RC low-pass with a diode across the capacitor (a diode clipper).
dk::Net clipper() {
    dk::Net n;
    n.src("in", 1e3, 0);
    n.c("in", "0", 1e-8);
    n.port("in", "0");
    n.out("in", "0");
    return n;
}

TEST(Runner, DefaultsAndEmpty) {
    dk::Runner r;
    const dk::Options& o = r.options();
    EXPECT_EQ(o.maxIter, 12);
    EXPECT_EQ(o.maxFull, 4);
    EXPECT_EQ(o.maxSweeps, 6);
    EXPECT_EQ(o.tol, 1e-5);
    EXPECT_EQ(o.maxStep, 30.0);
    EXPECT_FALSE(o.reuseBig);
    EXPECT_EQ(o.reuseMin, 8);
    EXPECT_FALSE(o.damped);
    EXPECT_FALSE(o.reuseAll);
    EXPECT_EQ(o.contract, 0.25);
    EXPECT_EQ(r.devFn, nullptr);
    EXPECT_EQ(r.stats().fails, 0);
    EXPECT_TRUE(r.x.empty());
}

TEST(Runner, NoDevicesIsLinearFilter) {
    dk::Net n;
    n.src("in", 1e3, 0);
    n.c("in", "0", 1e-6);
    n.out("in", "0");
    dk::Runner r;
    r.set(dk::compile(n, 48000));
    double y = 0;
    const double u = 1.0;
    for (int k = 0; k < 5; ++k) {
        r.step(&u, &y);
        EXPECT_EQ(r.stats().sweeps, 0);
        EXPECT_EQ(r.stats().iters, 0);
    }
    EXPECT_GT(y, 0.0);
    EXPECT_LT(y, 1.0);
    EXPECT_EQ(r.groupCount(), 0);  // only the (empty) all-group
    EXPECT_TRUE(r.group(0).devs.empty());
}

TEST(Runner, GroupsFromGroupOf) {
    dk::Net n;
    n.src("a", 1e3, 0);
    n.port("a", "0");
    n.port("a", "0");
    n.port("a", "0");
    const dk::Sys s = dk::compile(n, 48000);
    dk::Runner r;
    r.devFn = &testDev;
    r.devs = {dev(ZERO, 0), dev(ZERO, 1)};
    r.set(s);
    ASSERT_EQ(r.groupCount(), 1);  // G = 1 plus the all-group
    EXPECT_EQ(r.group(0).devs, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.group(1).devs, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.group(0).ports, (std::vector<int>{0, 1}));

    // groupOf shorter than the device list: missing entries are group 0
    r.devs = {dev(ZERO, 0), dev(ZERO, 1), dev(ZERO, 2)};
    r.groupOf = {2};
    r.set(s);
    ASSERT_EQ(r.groupCount(), 3);
    EXPECT_EQ(r.group(0).devs, (std::vector<int>{1, 2}));
    EXPECT_TRUE(r.group(1).devs.empty());
    EXPECT_EQ(r.group(2).devs, (std::vector<int>{0}));
    EXPECT_EQ(r.group(3).devs, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(r.group(3).ports, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(r.group(0).blk.size(), 2u);
    EXPECT_EQ(r.group(0).blk[1].port, 2);
    EXPECT_EQ(r.group(0).blk[1].np, 1);
    EXPECT_EQ(r.group(3).A.size(), 9u);
}

TEST(Runner, SetKeepsStateWhenSizesAllow) {
    dk::Net n = clipper();
    dk::Runner r;
    r.devFn = &testDev;
    r.devs = {dev(DIODE, 0)};
    r.set(dk::compile(n, 48000));
    const double u = 0.3;
    double y;
    for (int k = 0; k < 10; ++k) r.step(&u, &y);
    const std::vector<double> x = r.x, v = r.v, i = r.i;
    ASSERT_NE(x[0], 0.0);
    dk::Net m = n;
    m.r("in", "0", 1e6);  // same state and port counts
    r.set(dk::compile(m, 48000));
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.v, v);
    EXPECT_EQ(r.i, i);
    EXPECT_EQ(r.vPrev, v);
    m.c("in", "0", 1e-9);  // one more state
    r.set(dk::compile(m, 48000));
    EXPECT_EQ(r.x, std::vector<double>(2, 0.0));
    EXPECT_EQ(r.v, v);  // port count unchanged
    m.port("in", "0");  // one more port
    r.x[0] = 0.125;
    r.set(dk::compile(m, 48000));
    EXPECT_EQ(r.x.size(), 2u);
    EXPECT_EQ(r.x[0], 0.125);  // kept: the size of x did not change
    EXPECT_EQ(r.v, std::vector<double>(2, 0.0));
    EXPECT_EQ(r.i, std::vector<double>(2, 0.0));
}

// One device on a port across 1 ohm (K = -1: F = v + i(v)), its currents
// and r consistent at v.
dk::Runner acrossOneOhm(const dk::Dev& d, const dk::Options& o, double v) {
    dk::Net n;
    n.r("a", "0", 1.0);
    n.port("a", "0");
    dk::Runner r(o);
    r.devFn = &testDev;
    r.devs = {d};
    r.set(dk::compile(n, 48000));
    r.v[0] = v;
    r.evalGroup(0);
    return r;
}

// A Newton step of 100 V with maxStep 30 is scaled by 0.3.
TEST(Runner, MaxStepScalesNewtonStep) {
    // device i = v - 200: F = v + (v - 200), Newton from 0 gives dv = 100.
    const LinParams lp{1.0, -200.0};
    // Widened, the exact step is taken whole although maxStep cuts it.
    struct Case {
        double maxStep;
        bool widen;
        double v;
    };
    for (const Case c : {Case{30.0, false, 30.0}, Case{1000.0, false, 100.0}, Case{30.0, true, 100.0}}) {
        dk::Options o;
        o.maxIter = 1;
        o.maxStep = c.maxStep;
        o.widenSteps = c.widen;
        dk::Runner r = acrossOneOhm(dev(LINEAR, 0, &lp), o, 0.0);
        EXPECT_DOUBLE_EQ(r.ports().r[0], 200.0);
        EXPECT_DOUBLE_EQ(r.solveGroup(0), 200.0);  // entry residual |0 - 200|
        EXPECT_DOUBLE_EQ(r.v[0], c.v) << c.maxStep << " " << c.widen;
        EXPECT_EQ(r.stats().iters, 1);
    }
}

// Widened steps on a diode clipper driven far beyond its knee: a whole step
// that would raise the residual is still cut, and the clipper converges to
// the same solution with fewer iterations.
TEST(Runner, WidenedStepsConvergeToTheSameSolutionSooner) {
    const dk::Sys sys = dk::compile(clipper(), 48000);
    dk::Options o;
    o.maxStep = 0.05;
    o.maxIter = 200;
    dk::Runner cut(o);
    o.widenSteps = true;
    dk::Runner wide(o);
    for (dk::Runner* q : {&cut, &wide}) {
        q->devFn = &testDev;
        q->devs = {dev(DIODE, 0)};
        q->set(sys);
    }
    int cutIters = 0, wideIters = 0;
    for (int k = 0; k < 200; ++k) {
        const double u = 8.0 * std::sin(0.3 * k);
        double yc, yw;
        cut.step(&u, &yc);
        wide.step(&u, &yw);
        // Both stop within the residual tolerance, inside which the output
        // at the diode's knee still moves by a few 1e-4 V (a tighter
        // tolerance moves it as much).
        EXPECT_NEAR(yw, yc, 2e-3) << k;
        EXPECT_LT(yw, 1.0) << k;  // clipped at the diode's knee
        cutIters += cut.stats().iters;
        wideIters += wide.stats().iters;
    }
    EXPECT_LT(wideIters, cutIters);
}

// A cut step can fall into a two-cycle across a steep stretch of a law:
// with F = v + 100 tanh(v - 50) (one port across 1 ohm) Newton's step from
// 60 V is cut to 30 V and lands at 30 V, whose step is cut back to 60 V; the
// residual stands at 160 V and 70 V, and no whole step lowers it. A cut
// step that does not lower the residual is halved until it does, and the
// solve reaches the root (49.458 V) from either side.
TEST(Runner, CutStepsThatDoNotLowerTheResidualAreHalved) {
    const TanhParams tp{100.0, 50.0, 1.0};
    dk::Options o;
    o.maxIter = 40;
    o.widenSteps = true;
    for (double start : {30.0, 60.0}) {
        dk::Runner r = acrossOneOhm(dev(SATURATING, 0, &tp), o, start);
        r.solveGroup(0);
        EXPECT_NEAR(r.v[0], 49.457896005, 1e-6) << start;
        EXPECT_LT(r.stats().iters, 20) << start;
    }
}

// One device fed from the input through 1 kOhm; the output is its voltage.
dk::Runner fedThroughOneKilohm(const dk::Dev& d, const dk::Options& o = {}) {
    dk::Net n;
    n.src("a", 1e3, 0);
    n.port("a", "0");
    n.out("a", "0");
    dk::Runner r(o);
    r.devFn = &testDev;
    r.devs = {d};
    r.set(dk::compile(n, 48000));
    return r;
}

// A 1 mS linear device that way: the port voltage and the output are half
// the input.
dk::Runner halfDivider(const dk::Options& o = {}) {
    static const LinParams lp{1e-3, 0.0};
    return fedThroughOneKilohm(dev(LINEAR, 0, &lp), o);
}

// Prediction: with a linear device the port voltage is a fixed multiple of
// the input, so an input moving as a quadratic in time is foreseen exactly
// from three samples (no Newton iteration once the history is filled),
// while the two-sample prediction misses by the second difference and needs
// an iteration every sample. Both solve the same equations.
TEST(Runner, QuadraticPredictionForeseesAQuadratic) {
    dk::Options o;
    o.quadPredict = true;
    dk::Runner lin = halfDivider(), quad = halfDivider(o);
    for (int k = 0; k < 20; ++k) {
        const double u = 0.5 + 0.3 * k + 0.02 * k * k;
        double yl, yq;
        lin.step(&u, &yl);
        quad.step(&u, &yq);
        EXPECT_NEAR(yq, 0.5 * u, 1e-5) << k;
        EXPECT_NEAR(yl, 0.5 * u, 1e-5) << k;
        // (set starts the history at the current voltages, so the first
        // three samples carry no prediction worth testing)
        if (k >= 3) {
            EXPECT_EQ(quad.stats().iters, 0) << k;
            EXPECT_EQ(lin.stats().iters, 1) << k;
        }
    }
}

// The tangent guess: with a linear device it is the solution itself,
// whatever the input does (here it alternates in sign and size), so once a
// sample has held a factorisation no Newton step is needed; the parabola
// needs one every sample. The guess follows the states as well: the input
// feeds the device through an RC network.
TEST(Runner, TangentPredictionIsExactForALinearCircuit) {
    static const LinParams lp{1e-3, 0.0};
    dk::Net n;
    n.src("a", 1e3, 0);
    n.c("a", "0", 1e-7);
    n.r("a", "b", 470.0);
    n.c("b", "0", 2.2e-7);
    n.port("b", "0");
    n.out("b", "0");
    dk::Options o;
    o.reuseBig = true;
    o.reuseMin = 1;
    o.quadPredict = true;
    dk::Runner quad(o);
    quad.devFn = &testDev;
    quad.devs = {dev(LINEAR, 0, &lp)};
    quad.set(dk::compile(n, 48000));
    dk::Runner tangent = quad;
    o.tangentPredict = true;
    tangent.setOptions(o);
    int quadIters = 0;
    for (int k = 0; k < 40; ++k) {
        const double u = (k % 2 ? -1.0 : 1.0) * (1.0 + 0.1 * (k % 7));
        double yq, yt;
        quad.step(&u, &yq);
        tangent.step(&u, &yt);
        EXPECT_NEAR(yt, yq, 1e-6) << k;
        if (k >= 1) {
            EXPECT_EQ(tangent.stats().iters, 0) << k;
        }
        quadIters += quad.stats().iters;
    }
    EXPECT_GE(quadIters, 39);

    // Values set afresh or a restarted history drop the held factorisation:
    // the next sample takes a Newton step again, the one after is exact.
    tangent.restartHistory();
    for (int k = 0; k < 2; ++k) {
        const double u = 0.3 * k - 0.7;
        double y;
        tangent.step(&u, &y);
        EXPECT_EQ(tangent.stats().iters, k == 0 ? 1 : 0) << k;
    }
}

// A port that alternates from sample to sample: the parabola overshoots
// by three times the swing, the held last solution by one. The quadratic
// runner switches to holding, and with steps cut to a quarter of the swing
// it needs four iterations a sample instead of the parabola's twelve-odd.
TEST(Runner, RingingPortHoldsTheLastSolution) {
    dk::Options o;
    o.quadPredict = true;
    o.maxStep = 0.25;
    o.maxIter = 40;
    dk::Runner r = halfDivider(o);
    for (int k = 0; k < 12; ++k) {
        const double u = k % 2 ? -1.0 : 1.0;
        double y;
        r.step(&u, &y);
        EXPECT_NEAR(y, 0.5 * u, 1e-5) << k;
        if (k >= 4) {
            EXPECT_EQ(r.stats().iters, 4) << k;
        }
    }
}

// A device whose current becomes infinite: the group's solve stops at once
// with an infinite residual, fails grows, the sample passes phases 2 and 3.
TEST(Runner, InfiniteCurrent) {
    dk::Runner r = fedThroughOneKilohm(dev(INFINITE, 0));
    r.evalGroup(0);
    EXPECT_TRUE(std::isinf(r.ports().r[0]));
    const int before = r.stats().fails;
    EXPECT_TRUE(r.solveGroup(0) >= 1e30);
    EXPECT_EQ(r.stats().fails, before + 1);
    EXPECT_EQ(r.stats().iters, 0);  // stopped at once, no Newton step

    const double u = 1.0;
    double y = 0;
    const int failsBefore = r.stats().fails;
    r.step(&u, &y);
    // phase 1 (6 sweeps x 1 group) + phase 2 (4) + phase 3 (4) failures + the final count
    EXPECT_EQ(r.stats().fails - failsBefore, 6 + 4 + 4 + 1);
    EXPECT_EQ(r.stats().sweeps, r.options().maxSweeps + r.options().maxFull + 4);
}

// A diode clipper: every sample converges in phase 1, fails stays 0.
TEST(Runner, DiodeConvergesInPhaseOne) {
    dk::Runner r;
    r.devFn = &testDev;
    r.devs = {dev(DIODE, 0)};
    r.set(dk::compile(clipper(), 48000));
    int maxIters = 0;
    for (int k = 0; k < 4800; ++k) {
        const double u = 5.0 * std::sin(2 * M_PI * 1000.0 * k / 48000.0);
        double y;
        r.step(&u, &y);
        ASSERT_LT(r.stats().sweeps, r.options().maxSweeps) << k;
        ASSERT_LE(r.stats().iters, r.options().maxIter) << k;
        maxIters = std::max(maxIters, r.stats().iters);
        EXPECT_LT(y, 0.8);
    }
    EXPECT_EQ(r.stats().fails, 0);
    EXPECT_GT(maxIters, 1);
}

// The whole-system phase and the rescue phase, entered on purpose.
TEST(Runner, PhaseTwoAndThree) {
    for (bool damped : {false, true}) {
        dk::Options o;
        o.maxSweeps = 0;  // no block sweeps: straight to phase 2
        o.damped = damped;
        dk::Runner r(o);
        r.devFn = &testDev;
        r.devs = {dev(DIODE, 0)};
        r.set(dk::compile(clipper(), 48000));
        const double u = 1.0;
        double y;
        r.step(&u, &y);
        ASSERT_LE(r.stats().iters, r.options().maxIter);
        ASSERT_GT(r.stats().iters, 0);
        EXPECT_EQ(r.stats().sweeps, 1);  // first whole-system attempt iterates, second finds it converged
        EXPECT_EQ(r.stats().fails, 0);
        const double y2 = y;

        o.maxFull = 0;  // straight to the rescue
        dk::Runner q(o);
        q.devFn = &testDev;
        q.devs = {dev(DIODE, 0)};
        q.set(dk::compile(clipper(), 48000));
        q.step(&u, &y);
        EXPECT_EQ(q.stats().sweeps, 2);  // one rescue attempt converges, the second confirms
        EXPECT_EQ(q.stats().fails, 0);
        EXPECT_NEAR(y, y2, 1e-5);
    }
}

// reuseBig with a 10-port group: the first iteration of each sample factorises,
// later iterations reuse while the residual contracts.
TEST(Runner, ReuseBig) {
    dk::Net n;
    n.src("in", 1e3, 0);
    for (int k = 0; k < 10; ++k) {
        const std::string a = nodeName(k);
        n.r(k == 0 ? "in" : nodeName(k - 1), a, 100.0 * (k + 1));
        n.c(a, "0", 1e-8);
        n.port(a, "0");
    }
    n.out("n9", "0");
    dk::Options o;
    o.reuseBig = true;
    dk::Runner r(o);
    r.devFn = &testDev;
    for (int k = 0; k < 10; ++k) r.devs.push_back(dev(DIODE, k));
    r.set(dk::compile(n, 48000));
    std::int64_t factorSamples = 0;
    for (int k = 0; k < 2000; ++k) {
        const double u = 4.0 * std::sin(2 * M_PI * 500.0 * k / 48000.0);
        double y;
        const auto f0 = r.stats().nFactor, r0 = r.stats().nReuse;
        r.step(&u, &y);
        ASSERT_LT(r.stats().sweeps, r.options().maxSweeps);
        const auto df = r.stats().nFactor - f0, dr = r.stats().nReuse - r0;
        EXPECT_EQ(df + dr, r.stats().iters) << k;  // one factorisation or one reuse per Newton iteration
        if (r.stats().iters > 0) {
            EXPECT_GE(df, 1) << k;  // a fresh factorisation starts each sample
            ++factorSamples;
        }
    }
    EXPECT_EQ(r.stats().fails, 0);
    EXPECT_GT(r.stats().nReuse, 0);
    EXPECT_GT(factorSamples, 100);

    // a tighter contract forces refactorisations, a looser one reuses more
    dk::Runner strict = r, loose = r;
    o.contract = 1e-9;
    strict.setOptions(o);
    o.contract = 0.9;
    loose.setOptions(o);
    const dk::Stats s0 = r.stats();
    for (int k = 0; k < 500; ++k) {
        const double u = 4.0 * std::sin(2 * M_PI * 500.0 * k / 48000.0);
        double y;
        strict.step(&u, &y);
        loose.step(&u, &y);
    }
    const auto strictFactor = strict.stats().nFactor - s0.nFactor, strictReuse = strict.stats().nReuse - s0.nReuse;
    const auto looseFactor = loose.stats().nFactor - s0.nFactor, looseReuse = loose.stats().nReuse - s0.nReuse;
    EXPECT_GT(looseReuse * strictFactor, strictReuse * looseFactor);
}

// Integrating devices: flux is the trapezoidal integral of the port voltage,
// play accumulators are clamped.
TEST(Runner, IntegratingDevice) {
    dk::Net n;
    n.src("a", 1e-3, 0);
    n.port("a", "0");
    const double fs = 1000;
    dk::Runner r;
    r.devFn = &testDev;
    dk::Dev d = dev(ZERO, 0);
    d.integ = true;
    d.nPlay = 2;
    d.lim[0] = 0.004;
    d.lim[1] = 1.0;
    r.devs = {d};
    r.set(dk::compile(n, fs));
    EXPECT_DOUBLE_EQ(r.devs[0].halfT, 0.5 / fs);
    double flux = 0, prev = 0;
    for (int k = 0; k < 10; ++k) {
        const double u = 1.0 + k;
        double y;
        r.step(&u, &y);
        const double vn = r.v[0];
        EXPECT_NEAR(vn, u, 1e-5);
        flux += (prev + vn) * 0.5 / fs;
        prev = vn;
        EXPECT_NEAR(r.devs[0].flux, flux, 1e-12);
        EXPECT_EQ(r.devs[0].vPrev, vn);
        EXPECT_NEAR(r.devs[0].play[0], std::min(flux, 0.004), 1e-15);
        EXPECT_NEAR(r.devs[0].play[1], flux, 1e-12);
    }
}

// r is kept equal to p + K i through every incremental update.
TEST(Runner, IncrementalRMatchesRecomputed) {
    dk::Net n;
    n.src("in", 1e3, 0);
    n.r("in", "b", 2e3);
    n.c("b", "0", 1e-8);
    n.port("in", "0");
    n.port("b", "0");
    n.port("in", "b");
    dk::Runner r;
    r.devFn = &testDev;
    r.devs = {dev(DIODE, 0), dev(DIODE, 1), dev(DIODE, 2)};
    r.groupOf = {0, 1, 0};
    r.set(dk::compile(n, 48000));
    for (int k = 0; k < 300; ++k) {
        const double u = 3.0 * std::sin(2 * M_PI * 700.0 * k / 48000.0);
        double y;
        r.step(&u, &y);
        for (int j = 0; j < 3; ++j) {
            double ref = r.ports().p[j];
            for (int c = 0; c < 3; ++c) ref += r.sys.Mpp.at(j, c) * r.i[c];
            EXPECT_NEAR(r.ports().r[j], ref, 1e-9 * (1 + std::fabs(ref)));
        }
        // converged: v satisfies v = p + K i(v)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.v[j], r.ports().r[j], 1e-5);
    }
    EXPECT_EQ(r.stats().fails, 0);
}

// buildA equals the Newton-matrix formula for devices of 1 to 6 ports, entry by
// entry and bit for bit, in a group and in the all-group.
TEST(Runner, BuildAMatchesFormula) {
    dk::Net n;
    n.src("in", 100, 0);
    const int counts[] = {1, 2, 3, 4, 5, 6};
    std::vector<dk::Dev> devs;
    int port = 0, node = 0;
    for (int m : counts) {
        dk::Dev d = dev(MATRIX, port);
        d.np = m;
        devs.push_back(d);
        for (int k = 0; k < m; ++k, ++node) {
            const std::string a = nodeName(node);
            n.r(node == 0 ? "in" : nodeName(node - 1), a, 100.0 + 10 * node);
            n.c(a, "0", 1e-7);
            n.port(a, k % 2 ? "0" : "in");
            ++port;
        }
    }
    dk::Runner r;
    r.devFn = &testDev;
    r.devs = devs;
    r.groupOf = {0, 1, 0, 1, 0, 0};
    r.set(dk::compile(n, 48000));
    for (int k = 0; k < r.sys.np; ++k) r.v[k] = 0.1 * k - 0.5;
    for (int g = 0; g < 3; ++g) r.evalGroup(g);
    for (int g = 0; g < 3; ++g) {
        const std::vector<int>& P = r.group(g).ports;
        const int gn = static_cast<int>(P.size());
        std::vector<double> A(static_cast<std::size_t>(gn) * gn, -7.0);
        r.buildA(g, A.data());
        for (int rd = 0; rd < gn; ++rd) {
            const int d = P[rd];
            int col = 0;
            for (const dk::Runner::Blk& b : r.group(g).blk) {
                for (int c = 0; c < b.np; ++c, ++col) {
                    double s = 0.0;
                    for (int k = 0; k < b.np; ++k) s += r.sys.Mpp.at(d, b.port + k) * r.ports().J[(b.port + k) * 16 + c];
                    const double ref = (d == b.port + c ? 1.0 : 0.0) - s;
                    EXPECT_EQ(A[static_cast<std::size_t>(rd) * gn + col], ref) << "group " << g << " row " << rd << " col " << col;
                }
            }
            EXPECT_EQ(col, gn);
        }
    }
}

// A group's own solver: scalar Newton on the clipper's one port, written
// against the runner's port quantities as a fixed-size kernel would be. The
// sweeps take its result in place of the generic solve, it counts into the
// statistics and its own storage, and both runners reach the same solution.
double scalarNewton(dk::GroupSolve& s) {
    dk::Runner& run = s.run;
    const int a = s.group.ports[0];
    const double K = run.sys.Mpp.at(a, a);
    double entry = 0.0;
    for (int it = 0; it < s.lim.maxIter; ++it) {
        const double F = run.v[a] - s.ports.r[a];
        if (it == 0) entry = std::fabs(F);
        if (std::fabs(F) < run.options().tol) break;
        run.v[a] -= F / (1.0 - K * s.ports.J[static_cast<std::size_t>(a) * 16]);
        run.evalGroup(s.g);
        ++s.stats.iters;
        s.group.own[0] += 1.0;
    }
    return entry;
}

TEST(Runner, GroupSolverReplacesTheGenericSolve) {
    const dk::Sys sys = dk::compile(clipper(), 48000);
    dk::Runner generic, own;
    for (dk::Runner* q : {&generic, &own}) {
        q->devFn = &testDev;
        q->devs = {dev(DIODE, 0)};
        q->set(sys);
    }
    own.setGroupSolver(0, &scalarNewton, 1);
    int ownIters = 0;
    for (int k = 0; k < 480; ++k) {
        const double u = 5.0 * std::sin(2 * M_PI * 1000.0 * k / 48000.0);
        double yg, yo;
        generic.step(&u, &yg);
        own.step(&u, &yo);
        ASSERT_LT(own.stats().sweeps, own.options().maxSweeps) << k;
        EXPECT_NEAR(yo, yg, 1e-5) << k;
        ownIters += own.stats().iters;
    }
    EXPECT_GT(ownIters, 0);
    EXPECT_EQ(own.group(0).own[0], ownIters);
    EXPECT_EQ(own.stats().fails, 0);
    own.set(sys);  // a new system drops the solver
    EXPECT_EQ(own.group(0).solver, nullptr);
}

// Copies are independent and continue identically.
TEST(Runner, CopyIsIndependent) {
    dk::Runner a;
    a.devFn = &testDev;
    a.devs = {dev(DIODE, 0)};
    a.set(dk::compile(clipper(), 48000));
    double y1, y2;
    const double u = 2.0;
    for (int k = 0; k < 20; ++k) a.step(&u, &y1);
    dk::Runner b = a;
    const double u2 = -1.0;
    for (int k = 0; k < 20; ++k) {
        a.step(&u2, &y1);
        b.step(&u2, &y2);
        EXPECT_EQ(y1, y2);
    }
    b.step(&u, &y2);
    EXPECT_NE(a.x, b.x);
}

// A system that failed to compile runs without crashing and outputs zeros.
TEST(Runner, FailedSystemIsSafe) {
    dk::Net n;
    n.r("a", "b", 2);
    n.port("a", "b");
    n.c("c", "0", 1e-6);
    n.r("c", "0", 1);
    n.out("c", "0");
    const dk::Sys s = dk::compile(n, 48000);
    ASSERT_FALSE(s.ok);
    dk::Runner r;
    r.devFn = &testDev;
    r.devs = {dev(DIODE, 0)};
    r.set(s);
    double y = 7;
    r.step(nullptr, &y);
    EXPECT_EQ(y, 0.0);
}

// Ending a solve on the tangents: a diode clipper driven hard, solved with
// and without stepTol, in the normal and the reuse mode. The tangent finish
// saves device evaluations and stays within its own error bound: for a last
// step h the current misses by at most i'' h^2 / 2, with i'' = i / (n Vt)^2
// at most 4 mA / (45.3 mV)^2 here, seen through the 1 kohm source.
int evaluations = 0;
void countingDev(const dk::Dev& d, const double* v, double* i, double* J) {
    ++evaluations;
    testDev(d, v, i, J);
}

TEST(Runner, TangentFinishSavesEvaluationsWithinItsBound) {
    constexpr double STEP_TOL = 1e-3;
    const double bound = 1e3 * 0.5 * (4e-3 / (0.0453 * 0.0453)) * STEP_TOL * STEP_TOL;
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "reuse mode" : "normal mode");
        int evals[2] = {0, 0};
        std::vector<double> out[2];
        for (int t = 0; t < 2; ++t) {
            dk::Options o;
            o.reuseAll = reuse;
            o.stepTol = t == 0 ? 0.0 : STEP_TOL;
            dk::Runner r(o);
            r.devFn = &countingDev;
            r.devs = {dev(DIODE, 0)};
            r.set(dk::compile(clipper(), 48000));
            evaluations = 0;
            for (int k = 0; k < 480; ++k) {
                const double u = 5.0 * std::sin(2.0 * M_PI * 1000.0 * k / 48000.0);
                double y;
                r.step(&u, &y);
                out[t].push_back(y);
            }
            evals[t] = evaluations;
            EXPECT_EQ(r.stats().fails, 0);
        }
        double worst = 0.0;
        for (std::size_t k = 0; k < out[0].size(); ++k) worst = std::max(worst, std::fabs(out[1][k] - out[0][k]));
        EXPECT_LT(evals[1], evals[0] * 0.9);
        EXPECT_LE(worst, bound);
    }
}

}  // namespace
