// Netlist structure and device laws of the power amplifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "dk/compiler.h"
#include "poweramp/pa_circuit.h"
#include "valves/pentode_tab.h"

namespace {

// "0" is ground, index 0, and is not looked up. Any other unknown name makes at() throw.
int node(const dk::Net& net, const std::string& name) { return name == "0" ? 0 : net.nodes.at(name); }

// Resistors between the two named nodes (either orientation).
int resistorsBetween(const dk::Net& net, const std::string& a, const std::string& b, double* value) {
    int count = 0;
    const int ia = node(net, a), ib = node(net, b);
    for (const dk::R2& r : net.rs)
        if ((r.a == ia && r.b == ib) || (r.a == ib && r.b == ia)) {
            ++count;
            // With several matches, value ends up holding the last one.
            if (value) *value = r.v;
        }
    return count;
}

TEST(PaNetlist, DevicesPortsAndGroups) {
    const tpa::Built b = tpa::build(tpa::Fixed{}, tpa::Vals{});
    ASSERT_EQ(b.devs.size(), 7u);
    EXPECT_EQ(b.net.ports.size(), 13u);
    const int kinds[7] = {tpa::TRIODE, tpa::TRIODE, tpa::PENTODE, tpa::PENTODE, tpa::CORE, tpa::DIODE, tpa::DIODE};
    // The two diodes form group 1 and every other device is in group 0.
    const int groups[7] = {0, 0, 0, 0, 0, 1, 1};
    // Ports are laid out in device order. Each device starts where the previous one's np ends, 13
    // ports in all.
    int port = 0;
    for (int d = 0; d < 7; ++d) {
        EXPECT_EQ(b.devs[d].kind, kinds[d]) << d;
        EXPECT_EQ(b.groups[d], groups[d]) << d;
        EXPECT_EQ(b.devs[d].port, port) << d;
        port += b.devs[d].np;
    }
    EXPECT_EQ(b.pent[0], 2);
    EXPECT_EQ(b.pent[1], 3);
    EXPECT_TRUE(b.devs[4].integ);
    EXPECT_EQ(b.devs[4].nPlay, 6);
    // The core has six play elements, and the last limit is 11/12.
    EXPECT_DOUBLE_EQ(b.devs[4].lim[5], 11.0 / 12.0);
    const dk::Sys s = dk::compile(b.net, 48000);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.nu, tpa::N_IN);
    EXPECT_EQ(s.ny, tpa::N_OUT);
}

TEST(PaNetlist, ValueAndFlagVariants) {
    tpa::Vals v;
    v.presence = 1;
    v.mismatch = 0.1;
    tpa::Built b = tpa::build(tpa::Fixed{}, v);
    double rPres = 0;
    ASSERT_EQ(resistorsBetween(b.net, "x", "px", &rPres), 1);
    EXPECT_EQ(rPres, 1.0);  // the presence cap shunts the feedback node, never a short
    // Mismatch 0.1 splits as 1 ± 0.1/2 between the two output pentodes.
    EXPECT_DOUBLE_EQ(b.devs[b.pent[0]].scale, 1.05);
    EXPECT_DOUBLE_EQ(b.devs[b.pent[1]].scale, 0.95);
    EXPECT_EQ(resistorsBetween(b.net, "s8", "x", nullptr), 1);

    tpa::Fixed f;
    f.noFeedback = 1;
    f.secondaryReversed = 1;
    f.dcSupply = 0;
    b = tpa::build(f, tpa::Vals{});
    // noFeedback removes the resistor from the speaker node s8 to the feedback node x.
    EXPECT_EQ(resistorsBetween(b.net, "s8", "x", nullptr), 0);
    const dk::Cpl& ot = b.net.cpls[0];
    // With secondaryReversed, winding 2 runs from ground to s8w.
    EXPECT_EQ(ot.w[2].first, 0);
    EXPECT_EQ(ot.w[2].second, node(b.net, "s8w"));
    int diodes = 0;
    for (const dk::Dev& d : b.devs) diodes += d.kind == tpa::DIODE;
    // Without the DC supply there is a third diode.
    EXPECT_EQ(diodes, 3);
    const dk::Sys s = dk::compile(b.net, 48000);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.nu, tpa::N_IN);  // the bias input exists but drives nothing
    // The IN_BIAS column of Mpu is zero in every row, so that input reaches no port.
    for (int r = 0; r < s.np; ++r) EXPECT_EQ(s.Mpu.at(r, tpa::IN_BIAS), 0.0);
}

TEST(PaNetlist, OutputTransformerTurnsRatio) {
    const tpa::Built b = tpa::build(tpa::Fixed{}, tpa::Vals{});
    const dk::Mat& L = b.net.cpls[0].L;
    // Whole primary: L/4 + L/4 + 2 kHalves L/4 ~ L; impedance ratio 4000 : 8.
    const double primary = L.at(0, 0) + L.at(1, 1) + 2 * L.at(0, 1);
    EXPECT_NEAR(primary, 40.0, 0.01);
    // The 4000 : 8 impedance ratio is 500, met within 0.5.
    EXPECT_NEAR(primary / L.at(2, 2), 4000.0 / 8.0, 0.5);
}

// Central differences of each device current against the Jacobian.
void expectJacobian(const dk::Dev& d, const double* v0, const char* what, double rel = 1e-5) {
    const int np = d.np;
    double i[3], J[9];
    tpa::devFn(d, v0, i, J);
    for (int c = 0; c < np; ++c) {
        double vp[3], vm[3], ip[3], im[3], Jx[9];
        for (int k = 0; k < np; ++k) vp[k] = vm[k] = v0[k];
        // The step grows with the voltage: at v0 = 250 it is 2.51e-4 V.
        const double h = 1e-6 * (1 + std::fabs(v0[c]));
        vp[c] += h;
        vm[c] -= h;
        tpa::devFn(d, vp, ip, Jx);
        tpa::devFn(d, vm, im, Jx);
        for (int r = 0; r < np; ++r) {
            const double fd = (ip[r] - im[r]) / (2 * h);
            const double an = J[r * np + c];
            // The relative tolerance plus 1e-11 lets entries near zero pass on absolute error.
            EXPECT_NEAR(an, fd, rel * std::fmax(std::fabs(an), std::fabs(fd)) + 1e-11)
                << what << " d i" << r << "/d v" << c << " at v0=" << v0[0];
        }
    }
}

TEST(PaDevices, JacobiansMatchFiniteDifferences) {
    const tpa::Built b = tpa::build(tpa::Fixed{}, tpa::Vals{});
    const double triodePts[][2] = {{-3, 250}, {-1, 180}, {-0.2, 120}, {0.4, 60}, {1.5, 20}};
    for (const auto& p : triodePts) expectJacobian(b.devs[0], p, "triode");

    const double diodePts[] = {-2, -0.3, 0.5, 0.62, 0.9, 1.4, 3};
    for (double v : diodePts) expectJacobian(b.devs[5], &v, "diode");

    dk::Dev core = b.devs[4];
    // This is half a sample period at 48000 Hz.
    core.halfT = 0.5 / 48000;
    const double plays[6] = {0.01, -0.2, 0.3, -0.5, 0.7, 0.9};
    for (int k = 0; k < 6; ++k) core.play[k] = plays[k];
    for (double flux : {0.0, 0.8, -2.5, 3.5}) {
        core.flux = flux;
        core.vPrev = 120;
        for (double v : {-400.0, 0.0, 300.0}) expectJacobian(core, &v, "core", 1e-4);  // flux steps of 1e-11 V s
    }
}

TEST(PaDevices, MismatchScalesCathodeCurrentOnly) {
    tpa::Vals v;
    v.mismatch = 0.08;
    const tpa::Built b = tpa::build(tpa::Fixed{}, v);
    const double e[3] = {-30, 380, 250};
    double i0[3], J0[9], i[3], J[9];
    // The table pentode without scaling is the reference.
    b15::pentodeTab(tpa::DEL34, b15::makePentodeTab(tpa::DEL34), e, i0, J0);
    tpa::devFn(b.devs[b.pent[0]], e, i, J);
    // Grid current (row 0) is untouched. Rows 1 and 2 and their Jacobian rows scale by 1 + 0.08/2
    // = 1.04.
    EXPECT_EQ(i[0], i0[0]);
    for (int r = 1; r < 3; ++r) {
        EXPECT_DOUBLE_EQ(i[r], 1.04 * i0[r]);
        for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(J[r * 3 + c], 1.04 * J0[r * 3 + c]);
    }
}

// The core's magnetising current follows a loop: for the same flux it is
// higher on the way up than on the way down, as on a B-H loop (the play
// elements lag the flux).
TEST(PaDevices, CoreIsHystereticAndSaturates) {
    const tpa::Built b = tpa::build(tpa::Fixed{}, tpa::Vals{});
    dk::Dev core = b.devs[4];
    core.halfT = 0.5;  // one "sample" integrates (v + vPrev) / 2 volt-seconds
    auto currentAt = [&](double flux) {
        const double v = 2 * (flux - core.flux) - core.vPrev;  // step to exactly this flux
        double i, J;
        tpa::devFn(core, &v, &i, &J);
        return i;
    };
    auto moveTo = [&](double flux) {
        const double d = flux - core.flux;
        // Each play element follows the flux change but stays clamped to ±lim[k], which is what
        // makes its lag depend on the direction of travel.
        for (int k = 0; k < core.nPlay; ++k) core.play[k] = std::clamp(core.play[k] + d, -core.lim[k], core.lim[k]);
        core.flux = flux;
        core.vPrev = 0;
    };
    moveTo(-1.5);
    moveTo(0.2);
    const double rising = currentAt(0.3);
    moveTo(1.5);
    moveTo(0.4);
    const double falling = currentAt(0.3);
    EXPECT_GT(rising, falling);
    // Deep saturation: the seventh power dominates the play elements.
    moveTo(4.0);
    // At flux 4 this is 4/40 · 2^6 = 6.4, met within 0.05.
    EXPECT_NEAR(currentAt(4.0), 4.0 / 40.0 * std::pow(4.0 / 2.0, 6), 0.05);
}

}  // namespace
