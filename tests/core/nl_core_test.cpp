// The nonlinear core: agreement of the oversampling factors, click-free
// control glides, the operating-point cache, the power-amplifier hand-off
// and real-time safety of the steady-state sample path.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dk/denormals.h"
#include "core/nl_core.h"
#include "tests/support/alloc_counter.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kFs = 48000;

// The parts are set to Parts{} because a default Target carries all-zero parts; this gives the
// stock values. The pots use law-0 positions 5.5 and 8, and every tube is set to the same type.
vex::Target target(int os, bool tap, int tube = 0) {
    vex::Target t;
    t.parts = vex::Parts{};
    t.setting.vol1 = t.setting.vol2 = t.setting.level1 = vex::potTaper(5.5, 0);
    t.setting.treble = t.setting.bass = t.setting.master = vex::potTaper(8, 0);
    t.setting.middle = 0.15;
    for (auto& v : t.setting.tube) v = tube;
    t.distortion = true;
    t.os = os;
    t.tapAmp = tap;
    return t;
}

void clearCache() {
    // The cache is static and shared by every core, so each access takes cacheMutex. Tests that
    // count entries clear it first, because earlier tests leave entries behind.
    std::lock_guard<std::mutex> lock(vex::NlCore::cacheMutex());
    vex::NlCore::cache().clear();
}

size_t cacheSize() {
    std::lock_guard<std::mutex> lock(vex::NlCore::cacheMutex());
    return vex::NlCore::cache().size();
}

double run(vex::NlCore& core, double x) {
    // tick comes before step on every sample. The clone test calls the same pair by hand.
    core.tick();
    return core.step(x);
}

// Peak output for a 1 kHz sine of full-scale peak amp over [0.15 s, 0.3 s).
double sinePeak(vex::NlCore& core, double amp) {
    double peak = 0;
    for (int n = 0; n < int(0.3 * kFs); ++n) {
        const double y = run(core, amp * std::sin(2 * kPi * 1000 * n / kFs));
        // The first 0.15 s is skipped so that start-up transients do not set the peak.
        if (n >= int(0.15 * kFs)) peak = std::max(peak, std::fabs(y));
    }
    return peak;
}

TEST(NlCore, OversamplingFactorsAgreeOnAQuietSine) {
    double peak[3];
    const int factors[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        vex::NlCore core(kFs, target(factors[i], false));
        core.setTarget(target(factors[i], false));
        peak[i] = sinePeak(core, 1e-3);
    }
    EXPECT_GT(peak[0], 10 * 1e-3 * 0.1 / 20);  // over 20 dB of gain at the instrument level
    // The 2x and 4x cores must match the base-rate peak within 0.2 dB.
    EXPECT_NEAR(20 * std::log10(peak[1] / peak[0]), 0.0, 0.2);
    EXPECT_NEAR(20 * std::log10(peak[2] / peak[0]), 0.0, 0.2);
}

// The interpolator and the decimator together delay the oversampled cores
// by exactly 31 base samples, whatever the factor: the output equals the
// base-rate core's output 31 samples later.
TEST(NlCore, ResamplingDelaysByThirtyOneSamples) {
    std::vector<double> y[3];
    const int factors[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        vex::NlCore core(kFs, target(factors[i], false));
        core.setTarget(target(factors[i], false));
        for (int n = 0; n < int(0.2 * kFs); ++n) y[i].push_back(run(core, 1e-3 * std::sin(2 * kPi * 300 * n / kFs)));
    }
    for (int i = 1; i < 3; ++i) {
        int best = 0;
        double bestErr = 1e300, energy = 0;
        // Lags from 20 to 40 are searched. Starting at n = 4800 skips the first 0.1 s and keeps n
        // − d in range.
        for (int d = 20; d <= 40; ++d) {
            double err = 0;
            for (size_t n = 4800; n < y[0].size(); ++n) err += std::pow(y[i][n] - y[0][n - d], 2);
            if (err < bestErr) bestErr = err, best = d;
        }
        for (size_t n = 4800; n < y[0].size(); ++n) energy += y[0][n] * y[0][n];
        EXPECT_EQ(best, 31) << "os " << factors[i];
        // An error below 1e-4 of the signal energy means the delayed outputs match to within 40
        // dB.
        EXPECT_LT(bestErr, 1e-4 * energy) << "os " << factors[i];
    }
}

TEST(NlCore, SilenceStaysSilentAtEveryFactor) {
    for (int os : {1, 2, 4}) {
        vex::NlCore core(kFs, target(os, false));
        core.setTarget(target(os, false));
        double worst = 0;
        for (int n = 0; n < 4800; ++n) worst = std::max(worst, std::fabs(run(core, 0.0)));
        EXPECT_LT(worst, 1e-7) << os;
    }
}

// Treble from 0 to 10 in one step while a sine plays: the glide and the
// matrix blend keep every sample-to-sample step within what the sine itself
// does before or after the change.
TEST(NlCore, TrebleStepGlidesWithoutClicks) {
    vex::Target t = target(2, false);
    t.setting.treble = 0;
    vex::NlCore core(kFs, t);
    core.setTarget(t);
    // maxStep returns the largest sample-to-sample change over the next run of samples, continuing
    // the same core.
    auto maxStep = [&](int samples) {
        double prev = 0, worst = 0;
        for (int n = 0; n < samples; ++n) {
            const double y = run(core, 0.01 * std::sin(2 * kPi * 1000 * n / kFs));
            if (n > 0) worst = std::max(worst, std::fabs(y - prev));
            prev = y;
        }
        return worst;
    };
    const double before = maxStep(int(0.2 * kFs));
    t.setting.treble = 1;
    core.setTarget(t);
    const double during = maxStep(int(0.25 * kFs));
    // By the end of the 0.25 s window the glide has reached the requested treble.
    EXPECT_EQ(core.work.treble, 1.0);
    const double after = maxStep(int(0.1 * kFs));
    EXPECT_GT(before, 0);
    EXPECT_LE(during, 1.05 * std::max(before, after));
}

TEST(NlCore, PresenceAloneTakesTheFastPath) {
    vex::Target t = target(1, true);
    vex::NlCore core(kFs, t);
    core.setTarget(t);
    // A presence-only change updates req at once. Within 600 samples work.presence does not
    // follow, and the amplifier starts no blend.
    t.setting.presence = 0.9;
    core.setTarget(t);
    EXPECT_EQ(core.req.presence, 0.9);
    EXPECT_NE(core.work.presence, 0.9);
    for (int n = 0; n < 600; ++n) run(core, 0.0);
    EXPECT_FALSE(core.amp.blending);
    EXPECT_NE(core.work.presence, 0.9);
}

TEST(NlCore, SecondCoreStartsFromTheSnapshot) {
    clearCache();
    const vex::Target t = target(2, false, 3);
    vex::NlCore a(kFs, t), b(kFs, t);
    a.setTarget(t);
    // The first setTarget stores one operating point. The second core finds the same key, so the
    // count stays 1, its DC sections keep their zeros, and its output matches a's bit for bit.
    EXPECT_EQ(cacheSize(), 1u);
    b.setTarget(t);
    EXPECT_EQ(cacheSize(), 1u);
    // No DC search ran for b: its DC sections still hold their zeros.
    for (double v : b.amp.secsDC[4].v) EXPECT_EQ(v, 0.0);
    EXPECT_NE(a.amp.secsDC[4].v[0], 0.0);
    for (int n = 0; n < 2000; ++n) {
        const double x = 0.05 * std::sin(2 * kPi * 330 * n / kFs);
        ASSERT_EQ(run(a, x), run(b, x)) << n;
    }
}

TEST(NlCore, ThirtyThirdKeyEmptiesTheCache) {
    clearCache();
    for (int i = 0; i < 33; ++i) {
        vex::Target t = target(1, false);
        t.parts.aux45 = 0.45 + 0.01 * i;  // carried value: a distinct key, the same circuit
        vex::NlCore core(kFs, t);
        core.setTarget(t);
        // Entries grow to 32. The 33rd insert empties the whole cache and stores only itself, so
        // the size drops to 1 rather than staying at 32.
        EXPECT_EQ(cacheSize(), i < 32 ? size_t(i + 1) : 1u) << i;
    }
}

TEST(NlCore, NonFiniteOperatingPointIsNeverCached) {
    clearCache();
    vex::Target t = target(1, false);
    // A NaN part value gives a non-finite operating point, which is not stored.
    t.parts.rIn = std::nan("");
    vex::NlCore core(kFs, t);
    core.setTarget(t);
    EXPECT_EQ(cacheSize(), 0u);
}

TEST(NlCore, CacheKeyLayout) {
    const vex::Parts p;
    const int tube[3] = {3, 1, 4};
    const std::string key = vex::NlCore::cacheKey(p, 48000, 2, tube);
    // The key is the raw Parts bytes followed by the rate with six decimals, os and the tube
    // digits, separated by '|'. This byte layout is why the Parts tests demand exact literals.
    ASSERT_EQ(key.size(), sizeof(vex::Parts) + std::string("48000.000000|2|314").size());
    EXPECT_EQ(key.substr(sizeof(vex::Parts)), "48000.000000|2|314");
    EXPECT_EQ(0, std::memcmp(key.data(), &p, sizeof p));
}

// With eco at 2x the power amplifier runs once per base sample, else once
// per oversampled sample.
TEST(NlCore, EcoRunsThePowerAmpAtTheBaseRate) {
    for (bool eco : {false, true}) {
        vex::Target t = target(2, true);
        t.eco = eco;
        vex::NlCore core(kFs, t);
        core.setTarget(t);
        // padk's sample counter counts power-amp runs. Without eco at 2x, 100 base samples give
        // 200 runs at a rate of 2 × kFs.
        const auto before = core.padk.core.samples;
        for (int n = 0; n < 100; ++n) run(core, 0.0);
        EXPECT_EQ(core.padk.core.samples - before, eco ? 100 : 200);
        EXPECT_EQ(core.padk.rate, eco ? kFs : 2 * kFs);
    }
}

struct RtCase {
    int os;
    bool tap, eco;
    double reverb;
};

TEST(NlCore, SteadyStateAllocatesNothing) {
    const RtCase cases[] = {{1, false, false, 0}, {2, false, false, 0}, {4, false, false, 0},
                            {1, true, false, 0},  {2, true, false, 0},  {2, true, true, 0},
                            {4, true, false, 0},  {2, true, false, 0.5}};
    dk::ScopedFlushDenormals ftz;
    for (const RtCase& c : cases) {
        vex::Target t = target(c.os, c.tap);
        t.eco = c.eco;
        t.reverb = c.reverb;
        auto core = std::make_unique<vex::NlCore>(kFs, t);
        core->setTarget(t);
        // The 2048 warm-up samples run outside the scope, so first-use work is excluded. Only the
        // 4096 steady-state samples must allocate nothing, with flushed denormals, and the sum
        // must stay finite.
        for (int n = 0; n < 2048; ++n) run(*core, 0.3 * std::sin(0.05 * n));
        vextest::AllocationScope scope;
        double sum = 0;
        for (int n = 0; n < 4096; ++n) sum += run(*core, 0.3 * std::sin(0.05 * n));
        EXPECT_EQ(scope.count(), 0u) << "os " << c.os << " tap " << c.tap << " eco " << c.eco << " reverb " << c.reverb;
        EXPECT_TRUE(std::isfinite(sum));
    }
}

TEST(NlCore, CloneIsIndependentAndIdentical) {
    const vex::Target t = target(2, true);
    vex::NlCore a(kFs, t);
    a.setTarget(t);
    for (int n = 0; n < 500; ++n) run(a, 0.1 * std::sin(0.03 * n));
    // The clone is taken after 500 samples, so it must carry all running state. The next 500
    // outputs of both cores must match exactly.
    std::unique_ptr<vex::CoreBase> b(a.clone());
    for (int n = 0; n < 500; ++n) {
        const double x = 0.1 * std::sin(0.03 * (n + 500));
        b->tick();
        ASSERT_EQ(run(a, x), b->step(x)) << n;
    }
    EXPECT_EQ(b->isNl(), 1);
    EXPECT_EQ(b->osOf(), 2);
    EXPECT_EQ(b->chOf(), 1);
}

}  // namespace
