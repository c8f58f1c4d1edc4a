// The power amplifier as the preamp core holds it: adopting values, gliding
// presence and mismatch, running samples for the preamp.
#include <gtest/gtest.h>

#include <cmath>

#include "dk/denormals.h"
#include "poweramp/pa_cache.h"
#include "tests/support/alloc_counter.h"

namespace {

using vex::PaDk;

constexpr double RATE = 48000;

// A power amplifier at RATE that adopted the (settled) stock operating point.
PaDk adopted(double presence, double mismatch) {
    PaDk::settled(RATE, vex::defaultPaVals(0.5, 0), true, nullptr);
    PaDk pa;
    pa.rate = pa.baseRate = RATE;
    pa.setTarget(vex::stockParts(), presence, mismatch);
    return pa;
}

double resistorBetween(const dk::Net& net, const char* a, const char* b) {
    const int ia = net.nodes.at(a), ib = net.nodes.at(b);
    for (const dk::R2& r : net.rs)
        if ((r.a == ia && r.b == ib) || (r.a == ib && r.b == ia)) return r.v;
    return NAN;
}

TEST(PaDk, FirstTargetAdoptsTheCachedPointAndItsRails) {
    const PaDk pa = adopted(0.3, 0);
    EXPECT_TRUE(pa.ready);
    EXPECT_EQ(pa.core.samples, static_cast<long long>(0.6 * RATE));
    EXPECT_EQ(pa.core.vals.presence, 0.3);
    EXPECT_DOUBLE_EQ(resistorBetween(pa.core.net, "x", "px"), 0.7 * 22000);
    EXPECT_EQ(pa.ref240, pa.core.rail[0]);
    EXPECT_EQ(pa.ref252, pa.core.rail[1]);
    EXPECT_EQ(pa.ref260, pa.core.rail[2]);
    EXPECT_NEAR(pa.ref240, 255, 8);
}

TEST(PaDk, CoreThatNeverRanGetsNominalRails) {
    PaDk pa;
    pa.rate = pa.baseRate = 11025;
    pa.setTarget(vex::stockParts(), 0.5, 0);
    EXPECT_EQ(pa.core.samples, 0);
    EXPECT_EQ(pa.ref240, 255);
    EXPECT_EQ(pa.ref252, 265);
    EXPECT_EQ(pa.ref260, 280);
}

// Presence alone never rebuilds at once: it moves by a first-order step of
// 15 ms every 256 samples; mismatch likewise with 300 ms.
TEST(PaDk, PresenceAndMismatchGlide) {
    PaDk pa = adopted(0.5, 0);
    pa.setTarget(vex::stockParts(), 0.9, 0.08);
    EXPECT_EQ(pa.core.vals.presence, 0.5);
    EXPECT_EQ(pa.core.vals.mismatch, 0.0);
    pa.glide();
    const double aPres = std::exp(-256 / (0.015 * RATE)), aMis = std::exp(-256 / (0.3 * RATE));
    EXPECT_DOUBLE_EQ(pa.core.vals.presence, 0.5 + 0.4 * (1 - aPres));
    EXPECT_DOUBLE_EQ(pa.core.vals.mismatch, 0.08 * (1 - aMis));
    EXPECT_DOUBLE_EQ(pa.core.runner.devs[pa.core.built.pent[0]].scale, 1 + pa.core.vals.mismatch / 2);
    int steps = 1;
    while (pa.core.vals.presence != 0.9 && steps < 1000) {
        pa.glide();
        ++steps;
    }
    EXPECT_EQ(pa.core.vals.presence, 0.9);  // snapped within 1e-5
    EXPECT_LT(steps, 40);
    EXPECT_DOUBLE_EQ(resistorBetween(pa.core.net, "x", "px"), 0.1 * 22000);
    EXPECT_LT(pa.core.vals.mismatch, 0.08);
}

// A presence glide recompiles the circuit in place, on the audio thread: a
// rebuild there would allocate. The matrix entries the build leaves out as
// negligible must stay negligible wherever the pot goes, so no glide between
// any two positions falls back to a rebuild.
TEST(PaDk, PresenceGlidesAnywhereWithoutAllocating) {
    const double positions[] = {0.0, 0.05, 0.3, 0.5, 0.77, 0.95, 1.0};
    for (double from : positions) {
        PaDk pa = adopted(from, 0);
        for (double to : positions) {
            pa.setTarget(vex::stockParts(), to, 0);
            const vextest::AllocationScope allocations;
            for (int step = 0; step < 60 && pa.core.vals.presence != to; ++step) pa.glide();
            EXPECT_EQ(allocations.count(), 0u) << "presence " << from << " -> " << to;
            EXPECT_EQ(pa.core.vals.presence, to);
            from = to;
        }
    }
}

TEST(PaDk, ComponentChangeRebuildsAtOnceKeepingTheGlide) {
    PaDk pa = adopted(0.5, 0);
    vex::Parts parts = vex::stockParts();
    parts.pa16 = 150e3;
    pa.setTarget(parts, 0.8, 0);
    EXPECT_EQ(pa.core.vals.rFb, 150e3);
    EXPECT_EQ(resistorBetween(pa.core.net, "s8", "x"), 150e3);
    EXPECT_EQ(pa.core.vals.presence, 0.5);
    EXPECT_EQ(pa.presTarget, 0.8);
}

TEST(PaDk, SettleKeepsTheValuesInForce) {
    PaDk pa = adopted(0.5, 0);
    pa.setTarget(vex::stockParts(), 0.9, 0.08);
    for (int k = 0; k < 5; ++k) pa.glide();
    const tpa::Vals before = pa.core.vals;
    pa.settle();
    EXPECT_EQ(std::memcmp(&pa.core.vals, &before, sizeof before), 0);
    EXPECT_EQ(pa.core.samples, static_cast<long long>(0.6 * RATE));  // the zero-mismatch point
    EXPECT_EQ(pa.ref260, pa.core.rail[2]);
}

// Current drawn by the preamp from "R260" pulls that rail (and, less, the
// ones behind it) down; in silence the deviations stay near zero.
TEST(PaDk, RunReportsRailDeviations) {
    dk::ScopedFlushDenormals ftz;
    PaDk pa = adopted(0.5, 0);
    const double none[3] = {0, 0, 0}, load[3] = {0, 0, 0.01};
    double dev[3];
    double y = 0;
    for (int s = 0; s < 480; ++s) y = pa.run(0, none, dev);
    for (double d : dev) EXPECT_LT(std::fabs(d), 0.05);
    EXPECT_LT(std::fabs(y), 0.01);
    for (int s = 0; s < static_cast<int>(0.2 * RATE); ++s) pa.run(0, load, dev);
    EXPECT_LT(dev[2], -2.0);
    EXPECT_LT(dev[2], dev[1]);
    EXPECT_LT(dev[1], dev[0]);
}

TEST(PaDk, RunningAndIdleGlidesAllocateNothing) {
    dk::ScopedFlushDenormals ftz;
    PaDk pa = adopted(0.5, 0);
    const double rails[3] = {1e-3, 2e-3, 3e-3};
    double dev[3];
    for (int s = 0; s < 256; ++s) pa.run(std::sin(s * 0.05), rails, dev);
    vextest::AllocationScope scope;
    for (int s = 0; s < 4800; ++s) {
        pa.run(15 * std::sin(s * 0.05), rails, dev);
        if (s % 256 == 0) pa.glide();  // targets reached: nothing to rebuild
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
