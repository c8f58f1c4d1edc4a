#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "dk/denormals.h"
#include "poweramp/pa_cache.h"
#include "linear/pa_linear.h"
#include "circuit/parts.h"
#include "tests/linear/sine_probe.h"

namespace {

// A rate nothing else in this executable settles, so the cache misses.
constexpr double RATE = 44100.0;

double gainAt(vex::PaLin& pa, double f) {
    return lintest::sineGain(RATE, f, [&](double x) { return pa.step(x); }, 1.0);
}

bool allZero(const std::vector<double>& v) {
    for (double x : v)
        if (x != 0.0) return false;
    return true;
}

// A cache miss gives a core that never ran: its valves have no Jacobian yet,
// and linearised as it is the amplifier would have no valve gain at all. A few
// samples of silence bring the valves close enough to their operating point
// that the linearised gain is within a decibel of the settled amplifier's.
TEST(PaLin, UnsettledCoreGetsValveGain) {
    dk::ScopedFlushDenormals ftz;
    const vex::Parts parts;
    const tpa::Vals vals = vex::paVals(parts, 0.5, 0.0);
    ASSERT_FALSE(vex::PaDk::has(RATE, vals));

    vex::PaLin raw;
    raw.rate = RATE;
    raw.core = vex::PaDk::settled(RATE, vals, false, nullptr);
    EXPECT_TRUE(allZero(raw.core.runner.ports().J));
    raw.vals = vals;
    raw.ready = true;
    raw.build();
    const double gRaw = gainAt(raw, 1000.0);

    vex::PaLin unsettled;
    unsettled.rate = RATE;
    unsettled.setTarget(parts, 0.5, 0.0);
    EXPECT_GT(unsettled.core.samples, 1);
    EXPECT_FALSE(allZero(unsettled.core.runner.ports().J));
    const double gUnsettled = gainAt(unsettled, 1000.0);
    EXPECT_GT(gUnsettled, 1e4 * gRaw);

    vex::PaDk::settled(RATE, vals, true, nullptr);
    vex::PaLin settled;
    settled.rate = RATE;
    settled.setTarget(parts, 0.5, 0.0);
    EXPECT_EQ(settled.runner.sys.np, 0);
    const double gSettled = gainAt(settled, 1000.0);
    EXPECT_GT(gSettled, 1.0);
    EXPECT_NEAR(20 * std::log10(gUnsettled / gSettled), 0.0, 1.0);
}

// Presence alone waits for the glide; each glide step rebuilds, and the
// presence network's treble lift follows.
TEST(PaLin, PresenceGlides) {
    dk::ScopedFlushDenormals ftz;
    const vex::Parts parts;
    vex::PaLin pa;
    pa.rate = RATE;
    pa.setTarget(parts, 0.0, 0.0);
    const double dull = gainAt(pa, 5000.0);
    pa.setTarget(parts, 1.0, 0.0);
    EXPECT_EQ(pa.vals.presence, 0.0);
    EXPECT_EQ(pa.presTarget, 1.0);
    pa.glide(0.5);
    EXPECT_EQ(pa.vals.presence, 0.5);
    for (int k = 0; k < 40; ++k) pa.glide(0.5);
    EXPECT_EQ(pa.vals.presence, 1.0);
    EXPECT_GT(gainAt(pa, 5000.0), 1.2 * dull);
}

// The amplifier runs its circuit as one folded state update; the runner
// stepping the same compiled circuit (audio in, the other inputs silent) is
// the independent reference, before and after a rebuild that keeps the
// state.
TEST(PaLin, FoldedStepMatchesRunner) {
    dk::ScopedFlushDenormals ftz;
    vex::PaLin pa;
    pa.rate = RATE;
    pa.setTarget(vex::Parts{}, 0.2, 0.05);
    dk::Runner ref = pa.runner;
    double u[tpa::N_IN] = {}, y[tpa::N_OUT] = {};
    double peak = 0.0, err = 0.0;
    for (int n = 0; n < 4000; ++n) {
        if (n == 2000) {
            pa.setTarget(vex::Parts{}, 0.9, 0.05);
            pa.glide(0.5);
            const std::vector<double> x = ref.x;
            ref.set(pa.runner.sys);
            ref.x = x;
        }
        u[tpa::IN_AUDIO] = std::sin(0.05 * n) + 0.5 * std::sin(0.71 * n);
        ref.step(u, y);
        const double got = pa.step(u[tpa::IN_AUDIO]);
        peak = std::max(peak, std::fabs(y[tpa::OUT_S8]));
        err = std::max(err, std::fabs(got - y[tpa::OUT_S8]));
    }
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(err, 1e-9 * peak);
}

}  // namespace
