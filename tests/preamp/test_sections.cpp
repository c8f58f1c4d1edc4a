// Section netlists and their compilation: sizes from the element lists, an
// analytic RC network, and finite operating points for any switch position.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "preamp/amp.h"
#include "preamp/sections.h"

namespace {

using vex::Net;
using vex::Sec;

struct SizeRow {
    int nCap, nFix, nPort, nProbe;
};

// Sections 0..4 compiled for audio. Section 2: permanent, main and extra C3
// parts, the V101B coupling capacitor and the grid stray capacitor make 5.
constexpr SizeRow kSizes[5] = {{1, 1, 1, 1}, {4, 1, 3, 3}, {5, 2, 3, 3}, {3, 1, 3, 3}, {17, 1, 6, 7}};

TEST(Sections, SizesForBothJacksAndDc) {
    const vex::Parts parts;
    for (double low : {0.0, 1.0}) {
        vex::Setting s;
        s.lowIn = low;
        const auto nets = vex::defs(parts, s);
        ASSERT_EQ(nets.size(), 5u);
        for (int d = 0; d < 5; ++d) {
            SCOPED_TRACE(testing::Message() << "section " << d << " lowIn " << low);
            const Sec a = vex::compileSec(nets[d], 96000, false);
            const SizeRow& w = kSizes[d];
            EXPECT_EQ(a.nCap, w.nCap);
            EXPECT_EQ(int(nets[d].cs.size()), w.nCap);
            EXPECT_EQ(a.nFix, w.nFix);
            EXPECT_EQ(a.nPort, w.nPort);
            EXPECT_EQ(a.nProbe, w.nProbe);
            EXPECT_EQ(a.nCol, w.nCap + w.nFix + w.nPort);
            EXPECT_EQ(a.P.size(), size_t(a.nProbe * a.nCol));
            EXPECT_EQ(a.Cv.size(), size_t(a.nCap * a.nCol));
            const Sec dc = vex::compileSec(nets[d], 96000, true);
            EXPECT_EQ(dc.nCap, 0);
            EXPECT_EQ(dc.nCol, w.nFix + w.nPort);
            EXPECT_EQ(int(dc.capNodes.size()), w.nCap);
            EXPECT_EQ(int(dc.dcNode.size()), dc.nCol);
        }
        EXPECT_EQ(nets[2].nodes.count("t2p"), low != 0 ? 0u : 1u);
    }
}

// in --R-- a --C-- ground, port a->ground, probe a: every column is a
// divider between 1/R and the companion conductance gc = 2 C fs.
TEST(Sections, AnalyticRcNetwork) {
    const double R = 10e3, C = 100e-9, fs = 48000;
    Net n;
    n.fix("in");
    n.r("in", "a", R);
    n.c("a", "0", C);
    n.port("a", "0");
    n.probe("a");
    const Sec s = vex::compileSec(n, fs, false);
    const double gc = 2 * C * fs, g = 1 / R, tot = g + gc;
    ASSERT_EQ(s.nCol, 3);
    EXPECT_NEAR(s.P[0], 1 / tot, 1e-8 / tot);   // history current into "a"
    EXPECT_NEAR(s.P[1], g / tot, 1e-8);         // fixed input
    EXPECT_NEAR(s.P[2], -1 / tot, 1e-8 / tot);  // port current leaving "a"
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(s.Cv[k], s.P[k]);
    EXPECT_DOUBLE_EQ(s.g2[0], 4 * C * fs);
    const Sec dc = vex::compileSec(n, fs, true);
    EXPECT_NEAR(dc.P[0], 1.0, 1e-7);  // capacitor open: "a" follows the input
    EXPECT_NEAR(dc.dcNode[0][n.nodes.at("a")], 1.0, 1e-7);
}

TEST(Sections, NetBuilders) {
    Net n;
    n.r("a", "0", 0.0);
    EXPECT_EQ(n.rs[0][2], 1000.0);  // a pot at its end stop
    EXPECT_EQ(n.rs[0][1], -1.0);
    n.rcs("a", "b", 1e3, 1e-9);
    n.rcs("a", "b", 1e3, 1e-9);
    EXPECT_EQ(n.nodes.count("_rc0"), 1u);
    EXPECT_EQ(n.nodes.count("_rc1"), 1u);
    EXPECT_EQ(n.rcCount, 2);
    EXPECT_EQ(n.nodes.at("a"), 0);
    EXPECT_EQ(n.nodes.at("_rc0"), 1);
    EXPECT_EQ(n.nodes.at("b"), 2);
}

// Intermediate switch positions (a glide between two settings) leave the
// tone-stack nodes between capacitors without a DC path; the operating
// point must still be finite everywhere.
TEST(Sections, RandomSwitchPositionsGiveFiniteOperatingPoints) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 12; ++trial) {
        vex::Setting s;
        for (double* f : {&s.vol1, &s.vol2, &s.treble, &s.middle, &s.bass, &s.master, &s.level1, &s.midBoost,
                          &s.topBoost, &s.bassBoost, &s.ch1, &s.soft, &s.bassMod, &s.late})
            *f = u(rng);
        s.tube[0] = trial % 5;
        vex::Amp amp;
        amp.rate = 96000;
        amp.init(vex::Parts{}, s);
        const vex::Snapshot snap = amp.snapshot();
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        EXPECT_TRUE(std::isfinite(snap.dcOut));
        for (double b : snap.biasDC) EXPECT_TRUE(std::isfinite(b) && b < 0);
        for (const auto& st : snap.states)
            for (double z : st.z) ASSERT_TRUE(std::isfinite(z));
        for (const auto& x : snap.x)
            for (double v : x) ASSERT_TRUE(std::isfinite(v));
    }
}

}  // namespace
