// Circuit-value records, control laws and the Target record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "circuit/parts.h"
#include "circuit/target.h"
#include "valves/tube.h"

namespace {

// Parts must be exactly 47 doubles with no padding, in the order of this array. That lets a raw
// memcmp, indexed access p[i] and pointer differences between named members all agree. A reordered
// or inserted member fails here, which matters because cache keys are built from the raw bytes.
// The last check shows that a default-constructed Parts holds the stock set.
TEST(Parts, StockValuesInMemberOrder) {
    const double stock[47] = {68e3,    100e3,  1e3,     100e3,  1e6,    200,    250,     100,    62.5e3, 0.0012,
                              1.6e-12, 1.7e-12, 22e3,   100e-9, 10e-9,  47e-12, 100e3,   4.7e3,  22e-9,  680e-9,
                              22e-9,   22e-9,  470e-12, 220e-9, 33e3,   470e-12, 22e-9,  22e-9,  22e-9,  220e3,
                              1e6,     22e3,   10e-9,   22e-9,  2.2e-6, 22e-9,  15e-9,   220e-9, 1e-9,   100e3,
                              100e3,   2.2e-6, 2.2e-6,  22e-9,  22e-9,  0.45,   2.2e6};
    const vex::Parts p = vex::stockParts();
    // This is an ASSERT rather than an EXPECT because the memcmp below compares sizeof stock
    // bytes, which would run past p if Parts were smaller.
    ASSERT_EQ(sizeof(vex::Parts), 47 * sizeof(double));
    EXPECT_EQ(std::memcmp(&p, stock, sizeof stock), 0);
    // Streaming PART_NAMES[i] names the failing member in the message, so a mismatch points at a
    // field rather than an index.
    for (int i = 0; i < 47; ++i) EXPECT_EQ(p[i], stock[i]) << vex::PART_NAMES[i];
    EXPECT_TRUE(vex::sameParts(p, vex::Parts{}));
    EXPECT_STREQ(vex::PART_NAMES[0], "rIn");
    EXPECT_STREQ(vex::PART_NAMES[46], "rLate");
    // Pointer differences count doubles, so 46 puts rLate last, and 26 and 40 fix cMidBoost and
    // potLevel1 at those indices of the stock array.
    EXPECT_EQ(&p.rLate - &p.rIn, 46);
    EXPECT_EQ(&p.cMidBoost - &p.rIn, 26);
    EXPECT_EQ(&p.potLevel1 - &p.rIn, 40);
}

TEST(Parts, DecimalLiteralsNotProducts) {
    // The cache keys compare raw bytes: 22 * 1e-9 is not the double 22e-9.
    const vex::Parts p = vex::stockParts();
    // Each expected value is written as a decimal literal, so EXPECT_EQ checks the exact bits that
    // the raw-byte cache key will see.
    EXPECT_EQ(p.pa13, 100e-9);
    EXPECT_EQ(p.cC2, 22e-9);
    EXPECT_EQ(p.cC3, 6.8e-7);
    EXPECT_EQ(p.cBright3, 470e-12);
    EXPECT_EQ(p.pa15, 47e-12);
    EXPECT_EQ(p.pa41, 2.2e-6);
    EXPECT_EQ(p.rp0, 62.5e3);
    // Two calls give identical bytes.
    const vex::Parts q = vex::stockParts();
    // memcmp rather than == is used because byte equality is stricter: -0.0 == 0.0 holds, yet
    // their bytes differ and would give different cache keys.
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
}

TEST(Parts, ZeroTag) {
    // The Zero tag gives every member 0.0, whereas default construction gives the stock values
    // (see the sameParts check above).
    const vex::Parts z(vex::Parts::Zero);
    for (int i = 0; i < 47; ++i) EXPECT_EQ(z[i], 0.0);
}

TEST(Setting, LayoutAndDefaults) {
    vex::Setting s;
    // The 16 doubles come first and tube follows right after them. The pointer differences below
    // fix late as the 16th double and presence and ch1 at offsets 7 and 11.
    EXPECT_EQ(offsetof(vex::Setting, tube), 16 * sizeof(double));
    EXPECT_EQ(&s.late - &s.vol1, 15);
    EXPECT_EQ(&s.presence - &s.vol1, 7);
    EXPECT_EQ(&s.ch1 - &s.vol1, 11);
    EXPECT_EQ(s.vol1, 1.0);
    EXPECT_EQ(s.vol2, 1.0);
    EXPECT_EQ(s.treble, 1.0);
    EXPECT_EQ(s.middle, 1.0);
    EXPECT_EQ(s.bass, 1.0);
    EXPECT_EQ(s.master, 0.5);
    EXPECT_EQ(s.level1, 1.0);
    EXPECT_EQ(s.presence, 0.15);
    EXPECT_EQ(s.ch1, 1.0);
    for (double x : {s.midBoost, s.topBoost, s.bassBoost, s.lowIn, s.soft, s.bassMod, s.late}) EXPECT_EQ(x, 0.0);
    for (int t : s.tube) EXPECT_EQ(t, 0);
}

TEST(Target, DefaultConstructed) {
    const vex::Target t;
    // A default Target starts with all-zero parts, unlike a default Parts, which holds the stock
    // set.
    for (int i = 0; i < 47; ++i) EXPECT_EQ(t.parts[i], 0.0);
    EXPECT_EQ(t.setting.master, 0.5);
    EXPECT_EQ(t.setting.ch1, 1.0);
    EXPECT_EQ(t.setting.presence, 0.15);
    EXPECT_FALSE(t.tapAmp);
    EXPECT_EQ(t.taper, 0);
    EXPECT_EQ(t.instLevel, 0.1);
    EXPECT_FALSE(t.distortion);
    EXPECT_EQ(t.os, 2);
    EXPECT_FALSE(t.speaker);
    EXPECT_EQ(t.mismatch, 0.0);
    EXPECT_FALSE(t.eco);
    EXPECT_EQ(t.reverb, 0.0);
    EXPECT_FALSE(t.reverbLinear);
    EXPECT_EQ(t.reverbNonlin, 5.0);
    EXPECT_EQ(offsetof(vex::Target, parts), 0u);
    // setting starts exactly where parts ends, with no gap between them.
    EXPECT_EQ(offsetof(vex::Target, setting), sizeof(vex::Parts));
    EXPECT_LT(offsetof(vex::Target, tapAmp), offsetof(vex::Target, taper));
    EXPECT_LT(offsetof(vex::Target, reverbLinear), offsetof(vex::Target, reverbNonlin));
}

TEST(Taper, Laws) {
    // At the midpoint 5 the three laws give 0.15, 0.10 and 0.5. Every law gives 0 at 0 and 1 at
    // 10, and rises strictly in steps of 0.25.
    EXPECT_NEAR(vex::potTaper(5.0, 0), 0.15, 1e-15);
    EXPECT_NEAR(vex::potTaper(5.0, 1), 0.10, 1e-15);
    EXPECT_EQ(vex::potTaper(5.0, 2), 0.5);
    for (int law : {0, 1, 2}) {
        EXPECT_EQ(vex::potTaper(0.0, law), 0.0);
        EXPECT_NEAR(vex::potTaper(10.0, law), 1.0, 1e-15);
        double prev = -1.0;
        for (double k = 0.0; k <= 10.0; k += 0.25) {
            const double x = vex::potTaper(k, law);
            EXPECT_GT(x, prev);
            prev = x;
        }
    }
    // 289/9 is (17/3)^2. For law 0 at k = 5 this gives (17/3 − 1)/(289/9 − 1) = (14/3)/(280/9) =
    // 0.15, matching the first check.
    EXPECT_EQ(vex::TAPER_B15, 289.0 / 9.0);
    // This is exact equality against the formula written out, so law 0 at k = 5.5 must be
    // evaluated as (B^0.55 − 1)/(B − 1) with the same rounding.
    EXPECT_EQ(vex::potTaper(5.5, 0), (std::pow(32.111111111111114, 0.55) - 1.0) / 31.111111111111114);
    // The cases show taperOf rounding to the nearest law and clamping into 0..2: 1.4 gives 1, 1.6
    // gives 2, negatives give 0 and 7 gives 2.
    EXPECT_EQ(vex::taperOf(1.4), 1);
    EXPECT_EQ(vex::taperOf(1.6), 2);
    EXPECT_EQ(vex::taperOf(0.0), 0);
    EXPECT_EQ(vex::taperOf(-3.0), 0);
    EXPECT_EQ(vex::taperOf(7.0), 2);
}

TEST(SwitchLaw, ExactEndsAndLinearDivider) {
    struct Row {
        double R0, R1, X;
    } rows[] = {{1e12, 0.01, 72343.0}, {1e12, 1200.0, 50e3}, {1.0, 2.2e6, 1e6},      {1e7, 0.001, 7234.3},
                {250.0, 1e12, 33e3},   {250.0, 1e12, 22e3}, {1e9, 22e3, 22e3},       {1e12, 200.0, 100e3}};
    for (const Row& r : rows) {
        // The ends are returned exactly, and p outside 0..1 is clamped to the nearer end.
        EXPECT_EQ(vex::switchR(0.0, r.R0, r.R1, r.X), r.R0);
        EXPECT_EQ(vex::switchR(1.0, r.R0, r.R1, r.X), r.R1);
        EXPECT_EQ(vex::switchR(-0.2, r.R0, r.R1, r.X), r.R0);
        EXPECT_EQ(vex::switchR(1.7, r.R0, r.R1, r.X), r.R1);
        // Between the ends, R is chosen so that the divider ratio X/(X+R) moves linearly from r0
        // to r1. For the first row at p = 0.5, r0 is about 7e-8 and r1 about 1, so the ratio is
        // about 0.5 and R comes out close to X = 72343.
        const double r0 = r.X / (r.X + r.R0), r1 = r.X / (r.X + r.R1);
        for (double p = 0.05; p < 1.0; p += 0.1) {
            const double R = vex::switchR(p, r.R0, r.R1, r.X);
            EXPECT_NEAR(r.X / (r.X + R), (1 - p) * r0 + p * r1, 1e-12);
            // The 1e-9 relative slack allows only for rounding; a linear ratio never needs a
            // resistance outside R0..R1.
            EXPECT_GT(R, std::fmin(r.R0, r.R1) * (1 - 1e-9));
            EXPECT_LT(R, std::fmax(r.R0, r.R1) * (1 + 1e-9));
        }
    }
}

TEST(SwitchLaw, ElementsAtStockSettings) {
    const vex::Parts p = vex::stockParts();
    vex::Setting s;  // ch1 on, every switch off
    // At stock settings each switched element sits at one of its two end values. Turning ch1 off
    // and every switch on moves each element to its other end.
    vex::SwitchR w = vex::switchElements(p, s);
    EXPECT_EQ(w.c2Extra, 1e12);
    EXPECT_EQ(w.c3Main, 0.01);  // Soft off: main C3 in
    EXPECT_EQ(w.c3Extra, 1e12);
    EXPECT_EQ(w.c14Extra, 1e12);
    EXPECT_EQ(w.chT1, 1e12);
    EXPECT_EQ(w.late, 1.0);
    EXPECT_EQ(w.midBoost, 1e7);
    EXPECT_EQ(w.bassQ, 250.0);
    EXPECT_EQ(w.bassN2, 250.0);
    EXPECT_EQ(w.topBoost, 1e9);
    EXPECT_EQ(w.chB3, 200.0);
    s.ch1 = 0.0;
    s.bassMod = 1.0;
    s.late = 1.0;
    s.midBoost = 1.0;
    s.bassBoost = 1.0;
    s.topBoost = 1.0;
    w = vex::switchElements(p, s);
    EXPECT_EQ(w.c2Extra, 0.01);
    EXPECT_EQ(w.c3Extra, 0.01);
    EXPECT_EQ(w.c14Extra, 0.01);
    EXPECT_EQ(w.chT1, 1200.0);
    EXPECT_EQ(w.late, 2.2e6);
    EXPECT_EQ(w.midBoost, 0.001);
    EXPECT_EQ(w.bassQ, 1e12);
    EXPECT_EQ(w.bassN2, 1e12);
    EXPECT_EQ(w.topBoost, 22e3);
    EXPECT_EQ(w.chB3, 1e12);
}

TEST(SwitchLaw, SoftWinsOverBassMod) {
    vex::Setting s;
    s.soft = 1.0;
    s.bassMod = 1.0;
    const vex::SwitchR w = vex::switchElements(vex::stockParts(), s);
    // With soft on, both C3 elements take 1e12 even though bassMod is also on. c3Perm from
    // splitCaps does not depend on the switches.
    EXPECT_EQ(w.c3Main, 1e12);
    EXPECT_EQ(w.c3Extra, 1e12);
    EXPECT_EQ(vex::splitCaps(vex::stockParts()).c3Perm, 1e-9);
}

TEST(SwitchLaw, LateValue) {
    vex::Parts p = vex::stockParts();
    vex::Setting s;
    // An rLate of zero or below falls back to 2.2e6 when late is on. Late off gives 1.0 whatever
    // rLate holds.
    for (double rl : {0.0, -5.0}) {
        p.rLate = rl;
        s.late = 1.0;
        EXPECT_EQ(vex::switchElements(p, s).late, 2.2e6);
        s.late = 0.0;
        EXPECT_EQ(vex::switchElements(p, s).late, 1.0);
    }
    p.rLate = 1e6;
    s.late = 1.0;
    EXPECT_EQ(vex::switchElements(p, s).late, 1e6);
}

TEST(SwitchLaw, PresenceChangesNoPreampElement) {
    vex::Setting a, b;
    b.presence = 0.9;
    const vex::SwitchR wa = vex::switchElements(vex::stockParts(), a);
    const vex::SwitchR wb = vex::switchElements(vex::stockParts(), b);
    // The whole record is compared byte for byte, so presence must feed none of the switched
    // preamp elements.
    EXPECT_EQ(std::memcmp(&wa, &wb, sizeof wa), 0);
}

TEST(CapSplit, StockAndSmallC3) {
    vex::Parts p = vex::stockParts();
    // Each extra part is a fixed total minus the part value: 100 nF for C2, 220 nF for C14 and 22
    // µF for C3. C3 also keeps a permanent 1 nF and a main part of cC3 − 1 nF. Any part that would
    // reach zero or below is floored at 1e-12.
    vex::CapSplit c = vex::splitCaps(p);
    EXPECT_EQ(c.c2Extra, 100e-9 - 22e-9);
    EXPECT_EQ(c.c14Extra, 220e-9 - 22e-9);
    EXPECT_EQ(c.c3Perm, 1e-9);
    EXPECT_EQ(c.c3Main, 680e-9 - 1e-9);
    EXPECT_EQ(c.c3Extra, 22e-6 - 680e-9);
    EXPECT_NEAR(c.c3Perm + c.c3Main, 680e-9, 1e-22);
    EXPECT_NEAR(c.c3Perm + c.c3Main + c.c3Extra, 22e-6, 1e-20);
    p.cC3 = 0.5e-9;
    c = vex::splitCaps(p);
    // When cC3 is below 1 nF, the permanent part takes the whole value and the main part floors at
    // 1e-12.
    EXPECT_EQ(c.c3Perm, 0.5e-9);
    EXPECT_EQ(c.c3Main, 1e-12);
    EXPECT_EQ(c.c3Extra, 22e-6 - 0.5e-9);
    p.cC3 = 1e-9;  // main part 0 -> 1e-12
    EXPECT_EQ(vex::splitCaps(p).c3Main, 1e-12);
    p.cC3 = 30e-6;
    p.cC2 = 200e-9;
    p.cC14 = 300e-9;
    c = vex::splitCaps(p);
    EXPECT_EQ(c.c3Extra, 1e-12);
    EXPECT_EQ(c.c2Extra, 1e-12);
    EXPECT_EQ(c.c14Extra, 1e-12);
}

TEST(V103Caps, Selection) {
    const vex::Parts p = vex::stockParts();
    vex::Setting s;
    double cgk, cgp;
    vex::v103Caps(p, s, cgk, cgp);
    EXPECT_EQ(cgk, p.cgk0);
    EXPECT_EQ(cgp, p.cgp0);
    vex::Parts q = p;
    q.cgk0 = 3e-12;
    vex::v103Caps(q, s, cgk, cgp);
    EXPECT_EQ(cgk, 3e-12);
    // With only tube[0] changed, the values come from a table indexed by tube[2], and the edited
    // cgk0 is ignored. Row 0 of the table is 1.6 pF and 1.7 pF.
    s.tube[0] = 1;  // V101 changed, V103 stays 12AX7: table entries
    vex::v103Caps(q, s, cgk, cgp);
    EXPECT_EQ(cgk, 1.6e-12);
    EXPECT_EQ(cgp, 1.7e-12);
    const double want[5][2] = {{1.6e-12, 1.7e-12}, {2.7e-12, 2.2e-12}, {2.5e-12, 2.0e-12}, {1.6e-12, 1.4e-12}, {1.3e-12, 1.3e-12}};
    for (int t = 0; t < 5; ++t) {
        s.tube[2] = t;
        vex::v103Caps(p, s, cgk, cgp);
        EXPECT_EQ(cgk, want[t][0]);
        EXPECT_EQ(cgp, want[t][1]);
    }
}

TEST(Supply, UB) {
    EXPECT_EQ(vex::UB[0], 240.0);
    EXPECT_EQ(vex::UB[1], 252.0);
    EXPECT_EQ(vex::UB[2], 252.0);
    EXPECT_EQ(vex::UB[3], 260.0);
}

}  // namespace
