// The valve bank, the Koren law and blending.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>

#include "tests/valves/fd.h"
#include "valves/tube.h"

namespace {

// Each bank index must hand back a Tube whose Koren fields and td fields equal row k of
// TUBE_MODELS, with no blend partner and blend 0. Rows with model 0 must also leave td.Gc at
// exactly zero.
TEST(Bank, RowsCopiedIntoTubes) {
    for (int k = 0; k < vex::N_TUBE; ++k) {
        SCOPED_TRACE(vex::TUBE_MODELS[k].name);
        const vex::Tube& t = vex::tubeOf(k);
        const vex::TubeModel& m = vex::TUBE_MODELS[k];
        EXPECT_EQ(t.index, k);
        EXPECT_EQ(t.kp, m.kp);
        EXPECT_EQ(t.mu, m.mu);
        EXPECT_EQ(t.ex, m.ex);
        EXPECT_EQ(t.kg1, m.kg1);
        EXPECT_EQ(t.kvb, m.kvb);
        EXPECT_EQ(t.model, m.model);
        EXPECT_EQ(t.td.G, m.G);
        EXPECT_EQ(t.td.kc, m.kc);
        EXPECT_EQ(t.td.mu, m.mu);
        EXPECT_EQ(t.td.gamma, m.gamma);
        EXPECT_EQ(t.gridScale, m.gridScale);
        EXPECT_EQ(t.other, nullptr);
        EXPECT_EQ(t.blend, 0.0);
        if (m.model == 0) {
            EXPECT_EQ(t.td.Gc, 0.0);
        }
    }
    // Rows 0 and 3 are pinned by name and model flag so that a reordering of the table fails here.
    // The other tests pick valves by index.
    EXPECT_STREQ(vex::TUBE_MODELS[0].name, "12AX7 / ECC83");
    EXPECT_STREQ(vex::TUBE_MODELS[3].name, "5751");
    EXPECT_EQ(vex::tubeOf(0).model, 1);
    EXPECT_EQ(vex::tubeOf(3).model, 1);
    // The 12AX7's precomputed Gc agrees with the phase inverter's literal.
    EXPECT_NEAR(vex::tubeOf(0).td.Gc, 0.0008277479640861842, 1e-18);
}

// Indices 5, 7 and -1 must return the very object stored at index 0, while 4 is a distinct entry
// of its own. Comparing addresses rather than fields proves that the same object comes back, not
// an equal copy.
TEST(Bank, OutOfRangeIndexGivesEntry0) {
    EXPECT_EQ(&vex::tubeOf(7), &vex::tubeOf(0));
    EXPECT_EQ(&vex::tubeOf(-1), &vex::tubeOf(0));
    EXPECT_EQ(&vex::tubeOf(5), &vex::tubeOf(0));
    EXPECT_EQ(&vex::tubeOf(4), &vex::tubeOf(4));
    EXPECT_NE(&vex::tubeOf(4), &vex::tubeOf(0));
}

// Rebuilding the bank must keep each entry at its old address. Pointers taken earlier, such as a
// blended tube's other, then stay valid.
TEST(Bank, BuildValveBankIsIdempotent) {
    const vex::Tube* before = &vex::tubeOf(2);
    vex::buildValveBank();
    vex::buildValveBank();
    EXPECT_EQ(before, &vex::tubeOf(2));
}

// The output array starts filled with 1 so that each slot is seen to be overwritten. At 1e-6 V on
// the plate the current and both derivatives must be exactly zero; at 200 V all three must be
// positive.
TEST(Koren, NoCurrentWithoutPlateVoltageAllPositiveWithIt) {
    const vex::Tube& t = vex::tubeOf(1);
    double o[3] = {1, 1, 1};
    t.tube(-2.0, 1e-6, o);
    EXPECT_EQ(o[0], 0.0);
    EXPECT_EQ(o[1], 0.0);
    EXPECT_EQ(o[2], 0.0);
    t.tube(-2.0, 200.0, o);
    EXPECT_GT(o[0], 0.0);
    EXPECT_GT(o[1], 0.0);
    EXPECT_GT(o[2], 0.0);
}

// o[0] must equal the current recomputed directly from the Koren law with entry 2's own fields,
// 2·E^ex/kg1, to within 1e-14.
TEST(Koren, MatchesFormula) {
    const vex::Tube& t = vex::tubeOf(2);  // 12AU7
    const double vgk = -4.0, vpk = 180.0;
    double o[3];
    t.tube(vgk, vpk, o);
    const double E = vpk / t.kp * std::log1p(std::exp(t.kp * (1.0 / t.mu + vgk / std::sqrt(t.kvb + vpk * vpk))));
    EXPECT_NEAR(o[0], 2.0 * std::pow(E, t.ex) / t.kg1, 1e-14);
}

// Jacobians of every bank valve's law (Koren and Dempwolf), and of a blended
// valve, against central differences.
TEST(Tube, JacobianMatchesFiniteDifferences) {
    // The blended copy mixes entry 0 with entry 1 at blend 0.3, so the mixing path also gets its
    // derivatives checked.
    vex::Tube blended = vex::tubeOf(0);
    blended.other = &vex::tubeOf(1);
    blended.blend = 0.3;
    std::vector<const vex::Tube*> valves;
    for (int k = 0; k < vex::N_TUBE; ++k) valves.push_back(&vex::tubeOf(k));
    valves.push_back(&blended);
    for (const vex::Tube* t : valves) {
        SCOPED_TRACE(t->index);
        // The grid voltages run from deep negative to positive and the plate voltages from 0.5 V
        // to 400 V, so both laws are checked near cutoff and far from it.
        for (double vgk : {-12.0, -5.0, -2.0, -1.0, -0.3, 0.0, 0.5, 2.0}) {
            for (double vpk : {0.5, 2.0, 15.0, 60.0, 120.0, 200.0, 280.0, 400.0}) {
                double o[3], p[3], m[3];
                t->tube(vgk, vpk, o);
                // Each partial is a central difference from two evaluations either side of the
                // point. o[1] is checked against the grid-voltage slope and o[2] against the
                // plate-voltage slope.
                const double hg = vextest::fdStep(vgk), hp = vextest::fdStep(vpk);
                t->tube(vgk + hg, vpk, p);
                t->tube(vgk - hg, vpk, m);
                const double ng = (p[0] - m[0]) / (2 * hg);
                t->tube(vgk, vpk + hp, p);
                t->tube(vgk, vpk - hp, m);
                const double np = (p[0] - m[0]) / (2 * hp);
                EXPECT_TRUE(vextest::derivClose(o[1], ng, 1e-12)) << vgk << " " << vpk << ": " << o[1] << " vs " << ng;
                EXPECT_TRUE(vextest::derivClose(o[2], np, 1e-12)) << vgk << " " << vpk << ": " << o[2] << " vs " << np;
            }
        }
    }
}

// Every ordered pair is tried, including a == b. At blend 0.5 all three outputs must equal the
// mean of the two valves, to within 1e-15 of their summed magnitudes.
TEST(Tube, BlendHalfGivesMean) {
    for (int a = 0; a < vex::N_TUBE; ++a) {
        for (int b = 0; b < vex::N_TUBE; ++b) {
            vex::Tube t = vex::tubeOf(a);
            t.other = &vex::tubeOf(b);
            t.blend = 0.5;
            for (double vgk : {-3.0, -1.0, 0.0}) {
                for (double vpk : {50.0, 150.0, 250.0}) {
                    double o[3], oa[3], ob[3];
                    t.tube(vgk, vpk, o);
                    vex::tubeOf(a).tube(vgk, vpk, oa);
                    vex::tubeOf(b).tube(vgk, vpk, ob);
                    for (int j = 0; j < 3; ++j)
                        EXPECT_NEAR(o[j], 0.5 * (oa[j] + ob[j]), 1e-15 * (std::fabs(oa[j]) + std::fabs(ob[j])))
                            << a << " " << b << " " << j;
                }
            }
            // With blend back at 0 and other still set, the output must match valve a exactly, bit
            // for bit.
            t.blend = 0.0;
            double o[3], oa[3];
            t.tube(-1.0, 200.0, o);
            vex::tubeOf(a).tube(-1.0, 200.0, oa);
            for (int j = 0; j < 3; ++j) EXPECT_EQ(o[j], oa[j]);
        }
    }
}

// c mixes entries 2 and 4 half and half, and t mixes entry 1 with c half and half. The current
// must therefore be 0.5·I1 + 0.25·I2 + 0.25·I4, so blending follows other through a chain.
TEST(Tube, BlendIsRecursiveAndGridScaleBlends) {
    vex::Tube c = vex::tubeOf(2);
    c.other = &vex::tubeOf(4);
    c.blend = 0.5;
    vex::Tube t = vex::tubeOf(1);
    t.other = &c;
    t.blend = 0.5;
    double o[3], o1[3], o2[3], o4[3];
    t.tube(-1.5, 220.0, o);
    vex::tubeOf(1).tube(-1.5, 220.0, o1);
    vex::tubeOf(2).tube(-1.5, 220.0, o2);
    vex::tubeOf(4).tube(-1.5, 220.0, o4);
    EXPECT_NEAR(o[0], 0.5 * o1[0] + 0.25 * o2[0] + 0.25 * o4[0], 1e-15);
    // The expected scale interpolates linearly at 0.5: 1.52 + (0.53 − 1.52)·0.5 = 1.025. An
    // unblended entry 3 returns its own 0.7.
    EXPECT_DOUBLE_EQ(t.gridScaleOf(), 1.52 + (0.53 - 1.52) * 0.5);
    EXPECT_EQ(vex::tubeOf(3).gridScaleOf(), 0.7);
}

TEST(Tube, NoAllocationTypes) {
    // Trivially copyable types copy member by member, so the Tube copies made throughout these
    // tests never allocate.
    static_assert(std::is_trivially_copyable_v<vex::Tube>);
    static_assert(std::is_trivially_copyable_v<b15::TriodeD>);
}

}  // namespace

#include "tests/support/alloc_counter.h"
#include "valves/pentode.h"

namespace {

// Once the bank and tables exist, evaluating every law allocates nothing.
TEST(RealTime, LawsAllocateNothing) {
    // The bank is built before the AllocationScope starts counting, so any building work is not
    // counted.
    vex::buildValveBank();
    vex::Tube t = vex::tubeOf(0);
    t.other = &vex::tubeOf(4);
    t.blend = 0.25;
    double acc = 0.0;
    vextest::AllocationScope scope;
    for (int n = 0; n < 1000; ++n) {
        // Over the 1000 steps vg sweeps from -3 to 0.996 and vp from 50 to 349.7.
        const double vg = -3.0 + 0.004 * n, vp = 50.0 + 0.3 * n;
        double o[3], ig, dig, i[3], J[9];
        for (int k = 0; k < vex::N_TUBE; ++k) {
            vex::tubeOf(k).tube(vg, vp, o);
            acc += o[0];
        }
        t.tube(vg, vp, o);
        b15::gridCurrent(vg + 3.0, ig, dig);
        const double v[3] = {vg * 10.0, 400.0, vp};
        b15::pentodeD(tpa::DEL34, v, i, J);
        // Outputs are summed into acc and checked to be finite, so every evaluation in the loop is
        // used.
        acc += o[0] + ig + i[2];
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(acc));
}

}  // namespace
