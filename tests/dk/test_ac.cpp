// AC small-signal analysis against closed-form circuit answers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "dk/ac.h"

namespace {

using C = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

dk::Net rcLowPass() {
    dk::Net n;
    n.src("in", 1e-3, 0);
    n.r("in", "o", 1000);
    n.c("o", "0", 1e-6);
    return n;
}

TEST(Ac, RcLowPassCorner) {
    dk::Net n = rcLowPass();
    const int o = n.n("o");
    const C h = dk::acResponse(n, {}, {}, 159.15, 0, o, 0);
    EXPECT_NEAR(std::abs(h), 0.70711, 1e-4);
    EXPECT_NEAR(std::arg(h) * 180 / kPi, -45.0, 0.01);
    EXPECT_NEAR(std::abs(dk::acResponse(n, {}, {}, 10, 0, o, 0)), 1.0, 0.005);
    // exact closed form at several frequencies (the 1 mOhm source adds to R)
    for (double f : {1.0, 100.0, 1e3, 1e4, 1e5}) {
        const C ref = 1.0 / (1.0 + C(0, 2 * kPi * f * 1000.001e-6));
        EXPECT_LT(std::abs(dk::acResponse(n, {}, {}, f, 0, o, 0) - ref), 1e-12) << f;
    }
}

TEST(Ac, OtherInputIsAResistorToGround) {
    dk::Net n;
    n.src("in", 1e3, 1);
    n.r("in", "o", 1000);
    n.r("o", "0", 1000);
    EXPECT_EQ(dk::acResponse(n, {}, {}, 1000, 0, n.n("o"), 0), C(0, 0));
    // and it loads the node when another input drives
    dk::Net m;
    m.src("a", 1e-3, 0);
    m.r("a", "o", 1000);
    m.src("o", 1000, 1);
    EXPECT_NEAR(std::abs(dk::acResponse(m, {}, {}, 1000, 0, m.n("o"), 0)), 0.5, 1e-6);
}

TEST(Ac, OutEqualsRefIsZero) {
    dk::Net n = rcLowPass();
    EXPECT_EQ(dk::acResponse(n, {}, {}, 500, 0, n.n("o"), n.n("o")), C(0, 0));
    EXPECT_EQ(dk::acResponse(dk::Net{}, {}, {}, 500, 0, 0, 0), C(0, 0));
}

TEST(Ac, DeviceBlocks) {
    dk::Net n = rcLowPass();
    n.port("o", "0");
    n.port("in", "o");
    const int o = n.n("o");
    const C base = dk::acResponse(n, {}, {}, 300, 0, o, 0);
    // a zero matrix changes nothing
    EXPECT_EQ(dk::acResponse(n, {{0.0}}, {{0, 1}}, 300, 0, o, 0), base);
    // a 1 mS conductance on port 0 equals a 1 kOhm resistor from o to ground
    dk::Net m = rcLowPass();
    m.r("o", "0", 1000);
    const C withR = dk::acResponse(m, {}, {}, 300, 0, m.n("o"), 0);
    EXPECT_LT(std::abs(dk::acResponse(n, {{1e-3}}, {{0, 1}}, 300, 0, o, 0) - withR), 1e-14);
    // a 2-port block: port 1 current controlled by port 0 voltage, a VC source
    dk::Net v = rcLowPass();
    v.vcs.push_back(dk::VC{v.n("in"), v.n("o"), v.n("o"), 0, 2e-3});
    const C withVc = dk::acResponse(v, {}, {}, 300, 0, v.n("o"), 0);
    const C blk = dk::acResponse(n, {{0.0, 0.0, 2e-3, 0.0}}, {{0, 2}}, 300, 0, o, 0);
    EXPECT_LT(std::abs(blk - withVc), 1e-14);
    // VC as a conductance: cp = a, cn = b behaves like a resistor 1/g
    dk::Net w = rcLowPass();
    w.vcs.push_back(dk::VC{w.n("o"), 0, w.n("o"), 0, 1e-3});
    EXPECT_LT(std::abs(dk::acResponse(w, {}, {}, 300, 0, w.n("o"), 0) - withR), 1e-14);
}

// Coupled inductors against closed forms: an RL divider and a transformer.
TEST(Ac, CoupledInductors) {
    const double R = 100, L = 0.1;
    dk::Net n;
    n.src("in", 1e-9, 0);
    n.coupled({{"in", "o"}}, dk::Mat{1, 1, {L}});
    n.r("o", "0", R);
    for (double f : {10.0, 159.0, 1000.0}) {
        const C ref = R / (R + C(0, 2 * kPi * f * L));
        EXPECT_LT(std::abs(dk::acResponse(n, {}, {}, f, 0, n.n("o"), 0) - ref), 1e-9) << f;
    }
    // transformer: primary L1 driven through R1, secondary L2 loaded by R2
    const double R1 = 50, R2 = 1000, L1 = 1, L2 = 4, k = 0.9, M = k * std::sqrt(L1 * L2);
    dk::Net t;
    t.src("p", R1, 0);
    t.coupled({{"p", "0"}, {"s", "0"}}, dk::Mat{2, 2, {L1, M, M, L2}});
    t.r("s", "0", R2);
    for (double f : {20.0, 200.0, 2000.0}) {
        const C s(0, 2 * kPi * f);
        // i2 = -Vs / R2; Vs = s M i1 + s L2 i2 -> i1 = Vs (1 + s L2 / R2) / (s M)
        // Vin = R1 i1 + s L1 i1 + s M i2
        const C ref = 1.0 / ((R1 + s * L1) * (1.0 + s * L2 / R2) / (s * M) - s * M / R2);
        EXPECT_LT(std::abs(dk::acResponse(t, {}, {}, f, 0, t.n("s"), 0) - ref), 1e-9 * std::abs(ref)) << f;
        // the reference node: v(p) - v(s)
        const C vp = dk::acResponse(t, {}, {}, f, 0, t.n("p"), 0);
        EXPECT_LT(std::abs(dk::acResponse(t, {}, {}, f, 0, t.n("p"), t.n("s")) - (vp - ref)), 1e-9);
    }
}

}  // namespace
