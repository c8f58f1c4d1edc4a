// The nonlinear core: agreement of the oversampling factors, click-free
// control glides, the operating-point cache, the power-amplifier hand-off
// and real-time safety of the steady-state sample path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dk/denormals.h"
#include "core/nl_core.h"
#include "preamp/sections.h"
#include "tests/support/alloc_counter.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kFs = 48000;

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
    std::lock_guard<std::mutex> lock(vex::NlCore::cacheMutex());
    vex::NlCore::cache().clear();
}

size_t cacheSize() {
    std::lock_guard<std::mutex> lock(vex::NlCore::cacheMutex());
    return vex::NlCore::cache().size();
}

double run(vex::NlCore& core, double x) {
    core.tick();
    return core.step(x);
}

// Peak output for a 1 kHz sine of full-scale peak amp over [0.15 s, 0.3 s).
double sinePeak(vex::NlCore& core, double amp) {
    double peak = 0;
    for (int n = 0; n < int(0.3 * kFs); ++n) {
        const double y = run(core, amp * std::sin(2 * kPi * 1000 * n / kFs));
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
        for (int d = 20; d <= 40; ++d) {
            double err = 0;
            for (size_t n = 4800; n < y[0].size(); ++n) err += std::pow(y[i][n] - y[0][n - d], 2);
            if (err < bestErr) bestErr = err, best = d;
        }
        for (size_t n = 4800; n < y[0].size(); ++n) energy += y[0][n] * y[0][n];
        EXPECT_EQ(best, 31) << "os " << factors[i];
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
    EXPECT_EQ(core.work.treble, 1.0);
    const double after = maxStep(int(0.1 * kFs));
    EXPECT_GT(before, 0);
    EXPECT_LE(during, 1.05 * std::max(before, after));
}

TEST(NlCore, PresenceAloneTakesTheFastPath) {
    vex::Target t = target(1, true);
    vex::NlCore core(kFs, t);
    core.setTarget(t);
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
        EXPECT_EQ(cacheSize(), i < 32 ? size_t(i + 1) : 1u) << i;
    }
}

TEST(NlCore, NonFiniteOperatingPointIsNeverCached) {
    clearCache();
    vex::Target t = target(1, false);
    t.parts.rIn = std::nan("");
    vex::NlCore core(kFs, t);
    core.setTarget(t);
    EXPECT_EQ(cacheSize(), 0u);
}

TEST(NlCore, CacheKeyLayout) {
    const vex::Parts p;
    const int tube[3] = {3, 1, 4};
    const std::string key = vex::NlCore::cacheKey(p, 48000, 2, tube);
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

// A knob the player may sweep: how it moves a target, and the value in
// effect in a core (which must follow).
struct Knob {
    const char* name;
    void (*turn)(vex::Target&);
    double (*inEffect)(const vex::NlCore&);
};

const Knob kKnobs[] = {
    {"treble", [](vex::Target& t) { t.setting.treble = 0.2; }, [](const vex::NlCore& c) { return c.work.treble; }},
    {"middle", [](vex::Target& t) { t.setting.middle = 0.8; }, [](const vex::NlCore& c) { return c.work.middle; }},
    {"bass", [](vex::Target& t) { t.setting.bass = 0.2; }, [](const vex::NlCore& c) { return c.work.bass; }},
    {"volume 1", [](vex::Target& t) { t.setting.vol1 = 0.9; }, [](const vex::NlCore& c) { return c.work.vol1; }},
    {"volume 2", [](vex::Target& t) { t.setting.vol2 = 0.1; }, [](const vex::NlCore& c) { return c.work.vol2; }},
    {"level 1", [](vex::Target& t) { t.setting.level1 = 0.9; }, [](const vex::NlCore& c) { return c.work.level1; }},
    {"master", [](vex::Target& t) { t.setting.master = 0.1; }, [](const vex::NlCore& c) { return c.work.master; }},
    {"presence", [](vex::Target& t) { t.setting.presence = 1.0; },
     [](const vex::NlCore& c) { return c.padk.core.vals.presence; }},
    {"mismatch", [](vex::Target& t) { t.mismatch = 0.1; }, [](const vex::NlCore& c) { return c.padk.core.vals.mismatch; }},
};

struct CoreCase {
    const char* name;
    int os;
    bool eco;
};
const CoreCase kCores[] = {{"1x", 1, false}, {"2x", 2, false}, {"4x", 4, false}, {"2x eco", 2, true}};

// Every knob of the amp glides on the audio thread: the new target and the
// glide steps that follow (sections recompiled and blended, the power amp's
// presence recompiled, its mismatch rescaled) must not touch the heap.
TEST(NlCore, GlideStepsOfEveryKnobAllocateNothing) {
    dk::ScopedFlushDenormals ftz;
    for (const CoreCase& cc : kCores) {
        vex::Target t = target(cc.os, true);
        t.eco = cc.eco;
        t.mismatch = 0.0;
        t.setting.presence = 0.15;
        auto core = std::make_unique<vex::NlCore>(kFs, t);
        core->setTarget(t);
        for (int n = 0; n < 2048; ++n) run(*core, 0.3 * std::sin(0.05 * n));
        for (const Knob& k : kKnobs) {
            const double before = k.inEffect(*core);
            k.turn(t);
            vextest::AllocationScope scope;
            core->setTarget(t);
            double sum = 0;
            for (int n = 0; n < 8 * 256; ++n) sum += run(*core, 0.3 * std::sin(0.05 * n));
            EXPECT_EQ(scope.count(), 0u) << cc.name << ", " << k.name;
            EXPECT_NE(k.inEffect(*core), before) << cc.name << ", " << k.name;
            EXPECT_TRUE(std::isfinite(sum)) << cc.name << ", " << k.name;
        }
    }
}

// After a glide has arrived, the circuit recompiled in place step by step is
// the circuit a fresh build at the arrived values gives: the preamp sections
// bit for bit, the power amp's matrices bit for bit and its pruned sparse
// products within the pruning bound.
TEST(NlCore, ArrivedGlideEqualsAFreshBuild) {
    dk::ScopedFlushDenormals ftz;
    vex::Target t = target(2, true);
    t.mismatch = 0.0;
    t.setting.presence = 0.15;
    vex::NlCore core(kFs, t);
    core.setTarget(t);
    for (const Knob& k : kKnobs) k.turn(t);
    core.setTarget(t);
    for (int n = 0; n < int(4 * kFs); ++n) run(core, 0.2 * std::sin(0.05 * n));
    vex::Setting arrived = t.setting;
    arrived.presence = core.work.presence;  // presence goes to the power amp only
    ASSERT_EQ(std::memcmp(core.work.data(), arrived.data(), vex::Setting::N_DOUBLE * sizeof(double)), 0)
        << "the preamp glide has not arrived";
    ASSERT_FALSE(core.amp.blending);
    ASSERT_EQ(core.padk.core.vals.presence, t.setting.presence);
    ASSERT_EQ(core.padk.core.vals.mismatch, t.mismatch);

    const std::vector<vex::Net> nets = vex::defs(core.parts, core.work);
    for (int d = 0; d < vex::N_SECTIONS; ++d) {
        vex::Sec fresh = vex::compileSec(nets[d], core.amp.rate, false);
        vex::completeSec(fresh, d);
        EXPECT_EQ(core.amp.secs[d].P, fresh.P) << "section " << d;
        EXPECT_EQ(core.amp.secs[d].H, fresh.H) << "section " << d;
        EXPECT_EQ(core.amp.secs[d].K, fresh.K) << "section " << d;
    }

    const tpa::Core& pa = core.padk.core;
    const tpa::Built built = tpa::build(pa.fixed, pa.vals);
    const dk::Sys fresh = dk::compile(built.net, pa.rate);
    const dk::Sys& now = pa.runner.sys;
    ASSERT_TRUE(fresh.ok);
    const dk::Mat dk::Sys::*mats[] = {&dk::Sys::Mxx, &dk::Sys::Mxu, &dk::Sys::Mxp, &dk::Sys::Mpx, &dk::Sys::Mpu,
                                      &dk::Sys::Mpp, &dk::Sys::Myx, &dk::Sys::Myu, &dk::Sys::Myp};
    for (std::size_t m = 0; m < std::size(mats); ++m) EXPECT_EQ((now.*mats[m]).d, (fresh.*mats[m]).d) << "matrix " << m;
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(pa.runner.devs[built.pent[k]].scale, built.devs[built.pent[k]].scale) << "pentode " << k;
    // Products on inputs at the bounds the pruning assumed, with mixed signs:
    // every dropped entry moves a product by less than 1e-12 V.
    std::vector<double> in(pa.pruneScale);
    for (std::size_t j = 0; j < in.size(); ++j) in[j] *= j % 3 ? 1.0 : -1.0;
    const dk::Sys::Csr dk::Sys::*csrs[] = {&dk::Sys::cp, &dk::Sys::cx, &dk::Sys::cy};
    for (const auto c : csrs) {
        std::vector<double> a(static_cast<std::size_t>((now.*c).rows())), b(a.size());
        (now.*c).apply(in.data(), a.data());
        (fresh.*c).apply(in.data(), b.data());
        for (std::size_t r = 0; r < a.size(); ++r) EXPECT_NEAR(a[r], b[r], 1e-12 * in.size() + 1e-12 * std::fabs(b[r])) << r;
    }
}

}  // namespace
