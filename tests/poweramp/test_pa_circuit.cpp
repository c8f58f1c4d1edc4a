// The power amplifier as a circuit: operating point, large-signal behaviour,
// presence and rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "dk/ac.h"
#include "tests/poweramp/pa_test_util.h"

namespace {

using patest::RATE;

// Port indices of the default circuit (devices in build order).
enum {
    PORT_PLATE_A = 1,
    PORT_PLATE_B = 3,
    PORT_G5 = 4,
    PORT_S5 = 5,
    PORT_A5 = 6,
    PORT_G6 = 7,
    PORT_S6 = 8,
    PORT_A6 = 9,
    PORT_HT_DIODE = 11,
    PORT_BIAS_DIODE = 12,
};

struct OperatingPoint {
    double ia5, ia6, is5, is6, g5, g6, a5, a6;
};

OperatingPoint pointOf(const tpa::Core& c) {
    const auto& i = c.runner.i;
    const auto& v = c.runner.v;
    return {i[PORT_A5], i[PORT_A6], i[PORT_S5], i[PORT_S6], v[PORT_G5], v[PORT_G6], v[PORT_A5], v[PORT_A6]};
}

// Quiescent currents must add up at the supplies: everything the HT rectifier
// delivers leaves through the output valves (plates and screens), the
// phase-inverter plates and the three rail bleeders; the bias rectifier
// carries exactly the bias bleeder's current (the output grids draw none, so
// they sit at the bias voltage). Any capacitor or choke still charging would
// break the balance.
TEST(PaOperatingPoint, SettledPointIsPhysicallySound) {
    const tpa::Core c = patest::settledCore(0.0);
    const tpa::Fixed& f = c.fixed;
    const auto& i = c.runner.i;
    const OperatingPoint op = pointOf(c);
    const double bleed = c.rail[0] / f.rLoad240 + c.rail[1] / f.rLoad252 + c.rail[2] / f.rLoad260;
    const double drawn = op.ia5 + op.ia6 + op.is5 + op.is6 + i[PORT_PLATE_A] + i[PORT_PLATE_B] + bleed;
    const double supplied = i[PORT_HT_DIODE];
    EXPECT_NEAR(drawn, supplied, 0.01 * supplied);
    const double biasBleed = -op.g5 / f.rBiasLoad;
    EXPECT_NEAR(i[PORT_BIAS_DIODE], biasBleed, 0.01 * biasBleed);

    for (double ia : {op.ia5, op.ia6}) {
        EXPECT_GT(ia, 0.025);
        EXPECT_LT(ia, 0.060);
    }
    for (double g : {op.g5, op.g6}) {
        EXPECT_LT(g, -25.0);
        EXPECT_GT(g, -45.0);
    }
    EXPECT_NEAR(op.ia5, op.ia6, 0.005 * op.ia5);  // the phase inverter is not quite symmetric
    const double nominal[3] = {255, 265, 280};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.rail[k], nominal[k], 0.03 * nominal[k]) << k;
    EXPECT_EQ(c.runner.stats().fails, 0);
}

TEST(PaOperatingPoint, MismatchSplitsPlateCurrents) {
    const OperatingPoint even = pointOf(patest::settledCore(0.0));
    const OperatingPoint split = pointOf(patest::settledCore(0.08));
    const double ratio = split.ia5 / split.ia6;
    EXPECT_NEAR(ratio, 1.04 / 0.96, 0.02);
    EXPECT_NEAR(split.ia5 + split.ia6, even.ia5 + even.ia6, 0.02 * (even.ia5 + even.ia6));
}

// Second method for the supply: the full mains model (transformer, full-wave
// rectifier, bias winding) reaches the same operating point as the two DC
// sources, with 100 Hz ripple at the reservoir that the filter chain removes
// from the preamp rails.
TEST(PaOperatingPoint, MainsSupplyAgreesWithDcSupply) {
    const tpa::Core dc = patest::settledCore(0.0);
    tpa::Core mains;
    mains.fixed.dcSupply = 0;
    mains.init(RATE, tpa::Vals{});
    patest::settleInPlace(mains);
    double lo = 1e9, hi = -1e9, railLo = 1e9, railHi = -1e9;
    patest::drive(mains, static_cast<int>(0.04 * RATE), [](double) { return 0.0; }, [&](int, double) {
        lo = std::min(lo, mains.runner.v[PORT_A5]);
        hi = std::max(hi, mains.runner.v[PORT_A5]);
        railLo = std::min(railLo, mains.rail[2]);
        railHi = std::max(railHi, mains.rail[2]);
    });
    const OperatingPoint a = pointOf(dc), b = pointOf(mains);
    EXPECT_NEAR(b.ia5, a.ia5, 0.02 * a.ia5);
    EXPECT_NEAR(b.g5, a.g5, 0.5);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mains.rail[k], dc.rail[k], 1.0) << k;
    EXPECT_GT(hi - lo, 1.0);
    EXPECT_LT(hi - lo, 20.0);
    EXPECT_LT(railHi - railLo, 0.1);  // includes the rail's slow remaining drift
    EXPECT_EQ(mains.runner.stats().fails, 0);
}

// A loud bass note draws the supply down; the rails come back when it stops.
// The filter chain is slow (0.5 s per RC stage), so the rail nearest the
// reservoir ("R260") shows it first and most.
TEST(PaLargeSignal, RailsSagUnderHardDriveAndRecover) {
    tpa::Core c = patest::settledCore(0.0);
    double ref[3], lowest[3];
    for (int k = 0; k < 3; ++k) ref[k] = lowest[k] = c.rail[k];
    auto track = [&](int, double) {
        for (int k = 0; k < 3; ++k) lowest[k] = std::min(lowest[k], c.rail[k]);
    };
    patest::drive(c, static_cast<int>(1.0 * RATE), [](double t) { return 20 * std::sin(2 * M_PI * 82 * t); }, track);
    patest::drive(c, static_cast<int>(1.5 * RATE), [](double) { return 0.0; }, track);
    for (int k = 0; k < 3; ++k) EXPECT_GT(ref[k] - lowest[k], 1.0) << k;
    const double sag260 = ref[2] - lowest[2];
    EXPECT_GT(sag260, 5.0);
    EXPECT_LT(ref[2] - c.rail[2], 0.35 * sag260);
    EXPECT_GT(c.rail[2], lowest[2] + 0.5 * sag260);
    EXPECT_EQ(c.runner.stats().fails, 0);
}

// Overdriving the output stage limits the speaker voltage: past the onset of
// clipping the peak hardly grows and never folds back, and clipping adds no
// steps: the steepest slope stays near that of the linearly amplified input.
TEST(PaLargeSignal, SpeakerVoltageClipsSmoothly) {
    const double f = 220;
    const double small = patest::gainAt(patest::settledCore(0.0), f, 0.5);
    double lastPeak = 0, onsetPeak = 0;
    for (double amp : {1.0, 2.0, 4.0, 8.0, 16.0}) {
        tpa::Core c = patest::settledCore(0.0);
        double peak = 0, slew = 0, prev = 0;
        const int lead = static_cast<int>(0.1 * RATE);
        patest::drive(c, lead + static_cast<int>(0.1 * RATE), [&](double t) { return amp * std::sin(2 * M_PI * f * t); },
                      [&](int s, double y) {
                          if (s > lead) {
                              peak = std::max(peak, std::fabs(y));
                              slew = std::max(slew, std::fabs(y - prev));
                          }
                          prev = y;
                      });
        const double linearSlew = small * amp * 2 * M_PI * f / RATE;
        EXPECT_GE(peak, lastPeak) << amp;
        EXPECT_LT(slew, 1.5 * linearSlew) << amp;
        EXPECT_EQ(c.runner.stats().fails, 0) << amp;
        if (amp == 4.0) onsetPeak = peak;
        lastPeak = peak;
    }
    EXPECT_LT(onsetPeak, 0.9 * small * 4.0);  // clipping has begun at 4 V
    EXPECT_LT(lastPeak, 1.25 * onsetPeak);          // four times the drive, hardly more output
}

// Presence shunts the feedback at high frequencies: the closed-loop gain
// rises there and stays put in the bass.
TEST(PaFeedback, PresenceRaisesHighFrequencyGain) {
    tpa::Core lo = patest::settledCore(0.0), hi = lo;
    tpa::Vals v = lo.vals;
    v.presence = 0;
    lo.apply(v);
    v.presence = 1;
    hi.apply(v);
    const double bassRatio = patest::gainAt(hi, 100, 0.2) / patest::gainAt(lo, 100, 0.2);
    const double trebleRatio = patest::gainAt(hi, 5000, 0.2) / patest::gainAt(lo, 5000, 0.2);
    EXPECT_NEAR(bassRatio, 1.0, 0.1);
    EXPECT_GT(trebleRatio, 1.5);
    EXPECT_GT(trebleRatio, bassRatio + 0.5);
}

// The global loop is negative feedback: opening it raises the gain.
TEST(PaFeedback, OpeningTheLoopRaisesGain) {
    tpa::Core open;
    open.fixed.noFeedback = 1;
    open.init(RATE, tpa::Vals{});
    patest::settleInPlace(open);
    const double closedGain = patest::gainAt(patest::settledCore(0.0), 1000, 0.1);
    const double openGain = patest::gainAt(open, 1000, 0.1);
    EXPECT_GT(openGain, 1.25 * closedGain);
}

// Second method: the AC analysis of the netlist with every valve and diode
// replaced by its Jacobian at the settled point (the core's magnetising
// branch left open: its small-signal admittance is negligible) predicts the
// small-signal gain the time-domain run measures. The AC analysis is taken at
// the frequency the trapezoidal rule maps f to.
TEST(PaSmallSignal, TimeDomainGainMatchesAcAnalysis) {
    for (double presence : {0.0, 1.0}) {
        tpa::Core c = patest::settledCore(0.0);
        tpa::Vals v = c.vals;
        v.presence = presence;
        c.apply(v);
        c.run(0, 0, 0, 0);  // device Jacobians at the operating point, for the new circuit
        std::vector<std::vector<double>> gd;
        std::vector<std::pair<int, int>> blocks;
        for (const dk::Dev& d : c.runner.devs) {
            if (d.kind == tpa::CORE) continue;
            std::vector<double> g(static_cast<std::size_t>(d.np * d.np));
            for (int k = 0; k < d.np; ++k)
                for (int l = 0; l < d.np; ++l) g[k * d.np + l] = c.runner.ports().J[(d.port + k) * 16 + l];
            gd.push_back(g);
            blocks.emplace_back(d.port, d.np);
        }
        for (double f : {100.0, 1000.0, 5000.0}) {
            const double warped = RATE / M_PI * std::tan(M_PI * f / RATE);
            const double ac = std::abs(dk::acResponse(c.net, gd, blocks, warped, tpa::IN_AUDIO, c.net.nodes.at("s8"), 0));
            const double td = patest::gainAt(c, f, 0.02);
            EXPECT_NEAR(td, ac, 0.005 * ac) << presence << " " << f;
        }
    }
}

// Rebuilding with the same values keeps every state: the output continues as
// if nothing happened (only the solver's predictor restarts).
TEST(PaRebuild, ApplyWithUnchangedValuesIsContinuous) {
    tpa::Core a = patest::settledCore(0.0), b = a;
    auto x = [](double t) { return 20 * std::sin(2 * M_PI * 150 * t) + 5 * std::sin(2 * M_PI * 1234 * t); };
    const int n = 2000, at = 1000;
    double maxDiff = 0, peak = 0;
    for (int s = 0; s < n; ++s) {
        if (s == at) a.apply(a.vals);
        const double ya = a.run(x(s / RATE), 0, 0, 0), yb = b.run(x(s / RATE), 0, 0, 0);
        maxDiff = std::max(maxDiff, std::fabs(ya - yb));
        peak = std::max(peak, std::fabs(yb));
    }
    EXPECT_LT(maxDiff, 1e-4 * peak);
}

TEST(PaRebuild, CoreMagnetisationSurvivesApply) {
    tpa::Core c = patest::settledCore(0.0);
    patest::drive(c, 1000, [](double t) { return 25 * std::sin(2 * M_PI * 40 * t); }, [](int, double) {});
    const int coreDev = 4;
    const dk::Dev before = c.runner.devs[coreDev];
    const std::vector<double> states = c.runner.x;
    ASSERT_GT(std::fabs(before.flux), 1e-3);
    tpa::Vals v = c.vals;
    v.presence = 0.9;
    v.mismatch = 0.05;
    c.apply(v);
    const dk::Dev& after = c.runner.devs[coreDev];
    EXPECT_EQ(after.flux, before.flux);
    EXPECT_EQ(after.vPrev, before.vPrev);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(after.play[k], before.play[k]) << k;
    EXPECT_EQ(c.runner.x, states);
    EXPECT_DOUBLE_EQ(c.runner.devs[c.built.pent[0]].scale, 1.025);
}

// The core drops matrix entries that cannot matter at its signal bounds,
// predicts each sample's port voltages from three samples and ends Newton at
// its working tolerance: on a hard-driven signal its output stays within
// 1e-5 of full scale of the plain method (all entries, prediction from two
// samples, every step followed by an evaluation, to 1e-9 V), which solves
// the same equations.
TEST(PaNumerics, DroppedEntriesAndQuadraticPredictionKeepTheOutput) {
    tpa::Core a = patest::settledCore(0.0), b = a;
    a.apply(a.vals);
    dk::Options plain = b.runner.options();
    plain.quadPredict = false;
    plain.tol = 1e-9;
    plain.stepTol = 0.0;
    b.runner.setOptions(plain);
    b.runner.set(b.compiler.compile(b.net, b.rate));
    ASSERT_LT(a.runner.sys.cx.rowStart.back(), b.runner.sys.cx.rowStart.back());
    ASSERT_LT(a.runner.sys.cp.rowStart.back(), b.runner.sys.cp.rowStart.back());
    auto x = [](double t) { return 30 * std::sin(2 * M_PI * 82.4 * t) + 10 * std::sin(2 * M_PI * 659 * t); };
    double maxDiff = 0, peak = 0;
    for (int s = 0; s < 4800; ++s) {
        const double ya = a.run(x(s / RATE), 0, 0, 0), yb = b.run(x(s / RATE), 0, 0, 0);
        maxDiff = std::max(maxDiff, std::fabs(ya - yb));
        peak = std::max(peak, std::fabs(yb));
    }
    EXPECT_GT(peak, 20.0);
    EXPECT_LT(maxDiff, 1e-5 * peak);
    EXPECT_EQ(a.runner.stats().fails, b.runner.stats().fails);
}

}  // namespace
