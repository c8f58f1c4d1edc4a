#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "linear/lin_net.h"
#include "tests/linear/sine_probe.h"

namespace {

constexpr double FS = 48000.0;
constexpr double PI = 3.14159265358979323846;

// Runs a compiled single-input system with a steady sine and returns the
// amplitude of its output.
double simulatedGain(const vex::LinSys& s, double f) {
    std::vector<double> z(s.n, 0.0), vc(s.n);
    return lintest::sineGain(FS, f, [&](double u) {
        double y = s.d * u;
        for (int j = 0; j < s.n; ++j) y += s.c[j] * z[j];
        for (int i = 0; i < s.n; ++i) {
            double v = s.b[i] * u;
            for (int j = 0; j < s.n; ++j) v += s.A[i * s.n + j] * z[j];
            vc[i] = v;
        }
        for (int j = 0; j < s.n; ++j) z[j] = s.g2[j] * vc[j] - z[j];
        return y;
    });
}

// The analog frequency the trapezoidal rule maps f to.
double warped(double f) { return FS / PI * std::tan(PI * f / FS); }

TEST(LinNet, RcLowPassAnalogAndDiscrete) {
    vex::LinNet net;
    net.R("in", "o", 1000.0);
    net.C("o", "0", 1e-6, FS);
    const double fc = 1.0 / (2.0 * PI * 1e-3);
    const auto h = vex::responseAt(net, fc, "o");
    EXPECT_NEAR(std::abs(h), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(std::arg(h), -PI / 4.0, 1e-12);

    const vex::LinSys s = net.compile("o", {{"o", "0"}});
    ASSERT_EQ(s.n, 1);
    EXPECT_DOUBLE_EQ(s.g2[0], 4e-6 * FS);
    for (double f : {100.0, 1000.0, 10000.0}) {
        SCOPED_TRACE(f);
        EXPECT_NEAR(simulatedGain(s, f), std::abs(vex::responseAt(net, warped(f), "o")), 1e-4);
    }
}

// A transconductance from "in" into a loaded plate: gain -gm (RL || rp), the
// sign of a common-cathode stage, in both the AC solution and the compiled
// system (which has no states, so the input feeds through d alone).
TEST(LinNet, TransconductanceInvertsWithPlateLoad) {
    vex::LinNet net;
    net.R("in", "0", 1e6);
    net.gms.push_back({double(net.N("in")), double(net.N("p")), -1.0, 2e-3});
    net.R("p", "0", 100e3);
    net.R("p", "0", 62.5e3);
    const double expect = -2e-3 * (100e3 * 62.5e3 / 162.5e3);
    EXPECT_NEAR(vex::responseAt(net, 1000.0, "p").real(), expect, 1e-9);
    const vex::LinSys s = net.compile("p", {{"p", "in"}});
    EXPECT_EQ(s.n, 0);
    EXPECT_NEAR(s.d, expect, 1e-9);
    EXPECT_NEAR(s.md[0], expect - 1.0, 1e-9);
}

TEST(LinNet, PreampNetlistShape) {
    const vex::Parts parts;
    vex::Setting s;
    const vex::LinNet high = vex::netLin(parts, s, FS, nullptr);
    EXPECT_EQ(high.cs.size(), 34u);
    EXPECT_EQ(high.gms.size(), 6u);
    EXPECT_EQ(high.rcCount, 6);
    EXPECT_TRUE(high.nodes.count("t2p"));
    EXPECT_EQ(high.nodes.at("in"), 0);
    s.lowIn = 1.0;
    const vex::LinNet low = vex::netLin(parts, s, FS, nullptr);
    EXPECT_EQ(low.cs.size(), 34u);
    EXPECT_FALSE(low.nodes.count("t2p"));
}

}  // namespace
