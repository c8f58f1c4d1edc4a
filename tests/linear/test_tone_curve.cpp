#include <cmath>

#include <gtest/gtest.h>

#include "poweramp/pa_cache.h"
#include "linear/pa_linear.h"
#include "linear/lin_net.h"
#include "linear/small_signal.h"
#include "linear/speaker_response.h"
#include "linear/tone_curves.h"
#include "tests/linear/targets.h"

namespace {

constexpr double FS = 48000.0;

double preampDb(const vex::LinNet& net, double f) {
    return 20 * std::log10(std::abs(vex::responseAt(net, f, "W3")) / std::abs(vex::responseAt(net, 1000, "W3")));
}

TEST(ToneCurve, GridAndReference) {
    EXPECT_DOUBLE_EQ(vex::curveFreq(0), 20.0);
    EXPECT_NEAR(vex::curveFreq(119), 20000.0, 1e-9);
    EXPECT_LT(vex::curveFreq(67), 1000.0);
    EXPECT_GT(vex::curveFreq(68), 1000.0);
    vex::Setting now = lintest::defaultTarget().setting;
    now.ch1 = 0.0;
    const vex::Setting ref = vex::referenceSetting(now, 1);
    EXPECT_DOUBLE_EQ(ref.vol1, 0.1);
    EXPECT_DOUBLE_EQ(ref.master, 0.1);
    EXPECT_EQ(ref.middle, 0.5);
    EXPECT_EQ(ref.midBoost + ref.topBoost + ref.bassBoost + ref.soft + ref.bassMod + ref.late, 0.0);
    EXPECT_EQ(ref.ch1, 0.0);
    EXPECT_EQ(ref.tube[0] + ref.tube[1] + ref.tube[2], 0);
    EXPECT_NEAR(vex::referenceSetting(now, 0).vol1, 0.15, 1e-12);
    EXPECT_DOUBLE_EQ(vex::referenceSetting(now, 2).vol1, 0.5);
}

// Stock valves: the default triode model (no operating-point search); another
// valve type: the solved small-signal data, which change the curve.
TEST(ToneCurve, ValveModelSource) {
    vex::Target t = lintest::plainTarget();
    std::vector<double> stock, other;
    vex::toneCurve(t.parts, t.setting, FS, nullptr, false, stock);
    ASSERT_EQ(stock.size(), 120u);
    const vex::LinNet plain = vex::netLin(t.parts, t.setting, FS, nullptr);
    for (int i : {0, 40, 90, 119}) EXPECT_NEAR(stock[i], preampDb(plain, vex::curveFreq(i)), 1e-9);

    t.setting.tube[0] = 1;
    vex::toneCurve(t.parts, t.setting, FS, nullptr, false, other);
    const std::vector<vex::TriSS> ss = vex::smallSignal(t.parts, t.setting, FS);
    const vex::LinNet solved = vex::netLin(t.parts, t.setting, FS, &ss);
    double moved = 0.0;
    for (int i = 0; i < 120; ++i) {
        EXPECT_NEAR(other[i], preampDb(solved, vex::curveFreq(i)), 1e-9);
        moved = std::max(moved, std::fabs(other[i] - stock[i]));
    }
    EXPECT_GT(moved, 0.1);
}

// With the speaker the curve moves by the speaker's own response.
TEST(ToneCurve, SpeakerAddsItsResponse) {
    const vex::Target t = lintest::plainTarget();
    std::vector<double> dry, spk;
    vex::toneCurve(t.parts, t.setting, FS, nullptr, false, dry);
    vex::toneCurve(t.parts, t.setting, FS, nullptr, true, spk);
    for (int i : {0, 30, 100}) {
        const double f = vex::curveFreq(i);
        EXPECT_NEAR(spk[i] - dry[i], 20 * std::log10(vex::speakerMag(f) / vex::speakerMag(1000)), 1e-9);
    }
}

// Nine series capacitors of 1e-30 F (coupling, tone stack, power-amp input
// and phase-inverter coupling) make a ninth-order high-pass far above the
// audio band; at 20 Hz the gain is far below 1e-12 of the 1 kHz gain.
TEST(ToneCurve, FloorAtMinus240dB) {
    vex::Parts p = vex::stockParts();
    p.cCpl2 = p.cCpl3 = p.cCf = p.cTone = p.cTreble = p.cBass = p.cMid = p.cMidBoost = 1e-30;
    p.pa43 = 1e-30;
    const vex::Setting s = lintest::plainTarget().setting;
    const tpa::Vals vals = vex::paVals(p, s.presence, 0.0);
    tpa::Core amp = vex::linearisableCore(FS, vals);
    amp.apply(vals);
    std::vector<double> out;
    vex::toneCurve(p, s, FS, &amp, true, out);
    EXPECT_DOUBLE_EQ(out[0], -240.0);
    EXPECT_GT(out[119], -240.0);
}

}  // namespace
