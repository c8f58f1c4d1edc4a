// The amp target built from the parameter values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>

#include "plugin/plugin.h"
#include "poweramp/pa_cache.h"

namespace {

// Fresh owns a plugin from makePlugin(nullptr) and destroys it through its own clap destroy entry
// at scope end; set stores a raw value straight into the parameter atomic, with no host event, so
// the next target() call already sees it.
struct Fresh {
    Plugin* pl = makePlugin(nullptr);
    ~Fresh() { pl->clapPlugin.destroy(&pl->clapPlugin); }
    void set(int id, double v) { pl->params[id].store(v); }
};

// Exponential taper from a 0..10 knob to 0..1: knob 0 gives (1-1)/(b-1) = 0 and knob 10 gives
// (b-1)/(b-1) = 1.
double log15(double knob) {
    // With this base, knob 5 gives (sqrt(b)-1)/(b-1) = 1/(sqrt(b)+1); sqrt(b) is about 5.6667, so
    // the result is 1/6.6667 = 0.15.
    const double b = 32.111111111111114;
    return (std::pow(b, knob / 10.0) - 1.0) / (b - 1.0);
}

}  // namespace

TEST(Target, Defaults) {
    Fresh f;
    const vex::Target t = f.pl->target();
    EXPECT_DOUBLE_EQ(t.setting.vol1, log15(5.5));
    EXPECT_DOUBLE_EQ(t.setting.vol2, log15(5.5));
    EXPECT_DOUBLE_EQ(t.setting.level1, log15(5.5));
    EXPECT_DOUBLE_EQ(t.setting.treble, log15(8.0));
    EXPECT_DOUBLE_EQ(t.setting.bass, log15(8.0));
    EXPECT_DOUBLE_EQ(t.setting.master, log15(8.0));
    // Pins the derivation above, which is why the default middle and presence below compare
    // against 0.15.
    EXPECT_NEAR(log15(5.0), 0.15, 1e-15);
    EXPECT_DOUBLE_EQ(t.setting.middle, 0.15);
    EXPECT_DOUBLE_EQ(t.setting.presence, 0.15);
    EXPECT_EQ(t.setting.midBoost, 1.0);
    EXPECT_EQ(t.setting.topBoost, 1.0);
    EXPECT_EQ(t.setting.bassBoost, 1.0);
    EXPECT_EQ(t.setting.ch1, 1.0);
    EXPECT_EQ(t.setting.lowIn, 0.0);
    EXPECT_EQ(t.setting.soft, 1.0);
    EXPECT_EQ(t.setting.bassMod, 1.0);
    EXPECT_EQ(t.setting.late, 0.0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(t.setting.tube[k], 3);
    EXPECT_TRUE(t.tapAmp);
    EXPECT_EQ(t.taper, 0);
    EXPECT_DOUBLE_EQ(t.instLevel, 0.1);
    EXPECT_TRUE(t.distortion);
    EXPECT_EQ(t.os, 2);
    EXPECT_FALSE(t.speaker);
    EXPECT_DOUBLE_EQ(t.mismatch, 0.08);
    EXPECT_FALSE(t.eco);
    EXPECT_EQ(t.reverb, 0.0);
    EXPECT_EQ(t.reverbNonlin, 5.0);
    EXPECT_FALSE(t.reverbLinear);
    EXPECT_TRUE(vex::sameParts(t.parts, vex::stockParts()));
    EXPECT_EQ(t.parts.cC2, 22e-9);
    EXPECT_EQ(t.parts.rLate, 2.2e6);
}

TEST(Target, LawsAndRounding) {
    Fresh f;
    f.set(P_TAPER, 1.4);
    f.set(P_TREBLE, 5.0);
    EXPECT_EQ(f.pl->target().taper, 1);
    EXPECT_NEAR(f.pl->target().setting.treble, 0.10, 1e-15);
    f.set(P_TAPER, 1.6);
    EXPECT_EQ(f.pl->target().taper, 2);
    EXPECT_DOUBLE_EQ(f.pl->target().setting.treble, 0.5);
    EXPECT_DOUBLE_EQ(f.pl->target().setting.middle, 0.15);  // always linear

    // Valve selectors round to nearest with halves going up (0.5 gives 1) and are floored at 0
    // (-0.4 gives 0).
    f.set(P_TUBE_V101, 4.6);
    f.set(P_TUBE_V102, -0.4);
    f.set(P_TUBE_V103, 0.5);
    const vex::Target t = f.pl->target();
    EXPECT_EQ(t.setting.tube[0], 4);
    EXPECT_EQ(t.setting.tube[1], 0);
    EXPECT_EQ(t.setting.tube[2], 1);

    // Oversampling bands: below 0.5 gives 1x, below 1.5 gives 2x, and anything above gives 4x.
    const struct {
        double oversampling;
        int os;
    } osCases[] = {{0.0, 1}, {0.49, 1}, {0.5, 2}, {1.49, 2}, {1.5, 4}, {2.0, 4}};
    for (const auto& c : osCases) {
        f.set(P_OVERSAMPLING, c.oversampling);
        EXPECT_EQ(f.pl->target().os, c.os) << c.oversampling;
    }

    // A reverb nonlinearity of 0 switches on the linear reverb. The level scalings traced here are
    // instrument level 30 giving 0.03 (the default 100 gives 0.1) and reverb 4 giving 0.4.
    f.set(P_REVERB_NONLIN, 0.0);
    f.set(P_CHANNEL, 0.6);
    f.set(P_INPUT_JACK, 0.6);
    f.set(P_SIGNAL_TAP, 0.5);
    f.set(P_INST_LEVEL, 30.0);
    f.set(P_REVERB, 4.0);
    const vex::Target u = f.pl->target();
    EXPECT_TRUE(u.reverbLinear);
    EXPECT_EQ(u.reverbNonlin, 0.0);
    EXPECT_EQ(u.setting.ch1, 0.0);
    EXPECT_EQ(u.setting.lowIn, 1.0);
    EXPECT_FALSE(u.tapAmp);  // compared with 0.5: exactly 0.5 is off
    EXPECT_DOUBLE_EQ(u.instLevel, 0.03);
    EXPECT_DOUBLE_EQ(u.reverb, 0.4);
}

// The whole object is compared byte for byte, padding included.
TEST(Target, SameParametersGiveTheSameBytes) {
    Fresh a, b;
    for (Fresh* f : {&a, &b}) {
        f->set(P_TREBLE, 3.3);
        f->set(P_MISMATCH, 2.5);
    }
    // Build into storage holding different garbage: padding must not keep it.
    alignas(vex::Target) unsigned char sa[sizeof(vex::Target)], sb[sizeof(vex::Target)];
    // Two different fill patterns mean any byte that target() leaves unwritten makes the memcmp
    // fail.
    std::memset(sa, 0xa5, sizeof sa);
    std::memset(sb, 0x5a, sizeof sb);
    const auto* ta = new (sa) vex::Target(a.pl->target());
    const auto* tb = new (sb) vex::Target(b.pl->target());
    EXPECT_EQ(std::memcmp(ta, tb, sizeof(vex::Target)), 0);
}

// The power-amp operating points settled at activation are those the cores
// later ask for: both keys come from the same component values.
TEST(Target, ActivationKeysMatchTheTargetsParts) {
    // The key equality is checked at three sample rates and for both zero and the default
    // mismatch.
    Fresh f;
    const vex::Target t = f.pl->target();
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (double m : {0.0, t.mismatch}) {
            EXPECT_EQ(vex::PaDk::keyOf(rate, vex::defaultPaVals(0.5, m)),
                      vex::PaDk::keyOf(rate, vex::paVals(t.parts, t.setting.presence, m)));
        }
    }
}
