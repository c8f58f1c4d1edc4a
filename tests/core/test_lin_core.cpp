#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dk/ac.h"
#include "dk/denormals.h"
#include "core/lin_core.h"
#include "core/nl_core.h"
#include "tests/linear/sine_probe.h"
#include "tests/linear/targets.h"
#include "tests/support/alloc_counter.h"

namespace {

constexpr double FS = 48000.0;
constexpr double PI = 3.14159265358979323846;
constexpr double PA_OUT_SCALE = 0.00579406058;

// The analog frequency that the trapezoidal rule maps f to.
double warped(double f) { return FS / PI * std::tan(PI * f / FS); }
double dB(double x) { return 20.0 * std::log10(x); }

double coreGain(vex::CoreBase& core, double f, double settle) {
    return lintest::sineGain(FS, f, [&](double x) {
        core.tick();
        return core.step(x);
    }, settle);
}

// |power amp| from its audio input to the speaker terminal with the valves as
// their Jacobian blocks (triodes and pentodes only: the linearised amplifier
// leaves the rectifiers and the transformer core open), or with every device.
double ampAc(const tpa::Core& core, double f, bool valvesOnly) {
    std::vector<std::vector<double>> gd;
    std::vector<std::pair<int, int>> blocks;
    for (const dk::Dev& d : core.runner.devs) {
        if (valvesOnly && d.kind != tpa::TRIODE && d.kind != tpa::PENTODE) continue;
        std::vector<double> g(d.np * d.np);
        for (int k = 0; k < d.np; ++k)
            for (int l = 0; l < d.np; ++l) g[k * d.np + l] = vex::jacobianAt(core.runner, d, k, l);
        gd.push_back(g);
        blocks.emplace_back(d.port, d.np);
    }
    return std::abs(dk::acResponse(core.net, gd, blocks, f, 0, core.net.nodes.at("s8"), 0));
}

const double FREQS[] = {30, 50, 100, 200, 500, 1000, 2000, 3000, 5000, 8000, 12000, 15000};

// Time-domain linear core against the AC solution of the same netlist: equal
// at the warped frequency; against the unwarped response the difference is
// the bilinear transform's frequency warping, small below a few kHz.
TEST(LinCore, SteadySinesMatchAcResponsePreamp) {
    dk::ScopedFlushDenormals ftz;
    vex::Target t = lintest::plainTarget();
    vex::LinCore core(FS);
    core.setTarget(t);
    const vex::LinNet net = vex::netLin(t.parts, t.setting, FS, nullptr);
    const double scale = t.instLevel / 20.0;
    for (double f : FREQS) {
        SCOPED_TRACE(f);
        const double measured = coreGain(core, f, 0.5) / scale;
        const double atWarped = std::abs(vex::responseAt(net, warped(f), "W3"));
        const double analog = std::abs(vex::responseAt(net, f, "W3"));
        EXPECT_NEAR(dB(measured), dB(atWarped), 1e-3);
        const double warping = dB(atWarped) - dB(analog);
        if (std::fabs(warping) < 0.1) {
            EXPECT_NEAR(dB(measured), dB(analog), 0.11);
        }
        if (f == 15000) RecordProperty("warping_dB_at_15kHz", std::to_string(warping));
    }
}

TEST(LinCore, SteadySinesMatchAcResponseAmp) {
    dk::ScopedFlushDenormals ftz;
    vex::Target t = lintest::plainTarget();
    t.tapAmp = true;
    vex::LinCore core(FS);
    core.setTarget(t);
    const vex::LinNet net = vex::netLin(t.parts, t.setting, FS, nullptr);
    const double scale = t.instLevel * PA_OUT_SCALE;
    for (double f : FREQS) {
        SCOPED_TRACE(f);
        const double measured = coreGain(core, f, 1.0) / scale;
        const double fw = warped(f);
        const double expect = std::abs(vex::responseAt(net, fw, "W3")) * ampAc(core.palin.core, fw, true);
        EXPECT_NEAR(dB(measured), dB(expect), 1e-3);
        // The tone curve also linearises rectifiers and core: a small difference.
        const double withAll = std::abs(vex::responseAt(net, fw, "W3")) * ampAc(core.palin.core, fw, false);
        EXPECT_NEAR(dB(withAll), dB(expect), 0.5);
    }
}

// Both cores describe the same circuit: at -80 dBFS the valves stay linear.
TEST(LinCore, SmallSignalGainMatchesNonlinearCore) {
    dk::ScopedFlushDenormals ftz;
    vex::Target t = lintest::defaultTarget();
    t.tapAmp = false;
    vex::LinCore lin(FS);
    lin.setTarget(t);
    vex::NlCore nl(FS, t);
    nl.setTarget(t);
    const double a = 1e-4;
    auto driven = [&](vex::CoreBase& c) {
        return lintest::sineGain(FS, 1000.0, [&](double x) {
            c.tick();
            return c.step(a * x);
        }, 0.5) / a;
    };
    const double gLin = driven(lin);
    const double gNl = driven(nl);
    RecordProperty("lin_vs_nl_dB", std::to_string(dB(gLin / gNl)));
    EXPECT_NEAR(dB(gLin), dB(gNl), 0.3);
}

// Stock valves use the default triode model with no operating-point search;
// another valve type solves it and changes the response.
TEST(LinCore, ValveDataSource) {
    vex::Target t = lintest::plainTarget();
    vex::LinCore stock(FS);
    stock.setTarget(t);
    EXPECT_FALSE(stock.useTriss);
    EXPECT_TRUE(stock.triss.empty());
    t.setting.tube[1] = 2;
    vex::LinCore other(FS);
    other.setTarget(t);
    EXPECT_TRUE(other.useTriss);
    ASSERT_EQ(other.triss.size(), 6u);
    EXPECT_NE(other.sys.d, stock.sys.d);
    EXPECT_EQ(other.sys.n, stock.sys.n);
}

// The first cross-faded sample is the old system's; a control change during
// a fade restarts it from the system then in use.
TEST(LinCore, CrossFadeStartsFromOldAndRestarts) {
    vex::Target t = lintest::plainTarget();
    vex::LinCore core(FS);
    core.setTarget(t);
    for (int k = 0; k < 1000; ++k) {
        core.tick();
        core.step(std::sin(0.05 * k));
    }
    t.setting.treble = t.setting.treble + 5e-6;  // within the snap: one glide step
    core.setTarget(t);
    while (core.tickCount != 255) {
        core.tick();
        core.step(0.3);
    }
    std::unique_ptr<vex::CoreBase> before(core.clone());
    core.tick();
    before->tick();
    EXPECT_TRUE(core.fading);
    EXPECT_EQ(core.step(0.3), before->step(0.3));
    for (int k = 0; k < 100; ++k) {
        core.tick();
        core.step(0.3);
    }
    EXPECT_NEAR(core.fadePos, 101.0 / 256.0, 1e-12);
    t.setting.ch1 = 0.0;
    core.setTarget(t);
    EXPECT_TRUE(core.fading);
    EXPECT_EQ(core.fadePos, 0.0);
    for (int k = 0; k < 256; ++k) {
        core.tick();
        EXPECT_TRUE(std::isfinite(core.step(0.3)));
    }
    EXPECT_FALSE(core.fading);
}

// The core steps its system as one packed product; the plain recursion on
// the compiled matrices (vc = A z + b u, y = c.z + d u, monitors, then
// z = g2 vc - z) is the reference for the output, the capacitor voltages and
// the drive meters.
TEST(LinCore, PackedStepMatchesPlainRecursion) {
    vex::Target t = lintest::plainTarget();
    t.setting.tube[0] = 3;  // valve data from the operating point
    vex::LinCore core(FS);
    core.setTarget(t);
    const vex::LinSys& s = core.sys;
    const int n = s.n;
    const int nm = static_cast<int>(s.md.size());
    ASSERT_GT(n, 8);
    ASSERT_EQ(nm, 5);
    std::vector<double> z(n, 0.0), vc(n);
    double drive[5] = {};
    double peak = 0.0, err = 0.0, vcErr = 0.0, vcPeak = 0.0;
    for (int k = 0; k < 3000; ++k) {
        const double u = 0.3 * std::sin(0.013 * k) + 0.1 * std::sin(0.9 * k);
        double y = s.d * u;
        for (int j = 0; j < n; ++j) y += s.c[j] * z[j];
        for (int m = 0; m < nm; ++m) {
            double v = s.md[m] * u;
            for (int j = 0; j < n; ++j) v += s.mc[m * n + j] * z[j];
            drive[m] = std::max(drive[m], std::fabs(v));
        }
        for (int i = 0; i < n; ++i) {
            double v = s.b[i] * u;
            for (int j = 0; j < n; ++j) v += s.A[i * n + j] * z[j];
            vc[i] = v;
        }
        for (int j = 0; j < n; ++j) z[j] = s.g2[j] * vc[j] - z[j];
        const double want = y * t.instLevel / 20.0;
        const double got = core.step(u);
        peak = std::max(peak, std::fabs(want));
        err = std::max(err, std::fabs(got - want));
        for (int j = 0; j < n; ++j) {
            vcPeak = std::max(vcPeak, std::fabs(vc[j]));
            vcErr = std::max(vcErr, std::fabs(core.vc[j] - vc[j]));
        }
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(err, 1e-10 * peak);
    EXPECT_LT(vcErr, 1e-10 * vcPeak);
    for (int m = 0; m < nm; ++m) EXPECT_NEAR(core.drive[m], drive[m], 1e-10 * drive[m]) << m;
}

TEST(LinCore, SteadyStateStepDoesNotAllocate) {
    dk::ScopedFlushDenormals ftz;
    for (bool amp : {false, true}) {
        SCOPED_TRACE(amp);
        vex::Target t = lintest::plainTarget();
        t.tapAmp = amp;
        t.reverb = 0.5;
        vex::LinCore core(FS);
        core.setTarget(t);
        for (int k = 0; k < 4800; ++k) {
            core.tick();
            core.step(0.1 * std::sin(0.01 * k));
        }
        vextest::AllocationScope scope;
        for (int k = 0; k < 4800; ++k) {
            core.tick();
            core.step(0.1 * std::sin(0.01 * k));
        }
        EXPECT_EQ(scope.count(), 0u);
    }
}

// A knob the player may sweep: how it moves a target, and the value in
// effect in a linear core (which must follow).
struct LinKnob {
    const char* name;
    void (*turn)(vex::Target&);
    double (*inEffect)(const vex::LinCore&);
};

// Every knob glides on the audio thread: the new target and the glide steps
// after it (the linear preamp recompiled and cross-faded, the linear power
// amp's presence recompiled, a new mismatch adopted) must not touch the heap.
TEST(LinCore, GlideStepsOfEveryKnobAllocateNothing) {
    const LinKnob knobs[] = {
        {"treble", [](vex::Target& t) { t.setting.treble = 0.2; }, [](const vex::LinCore& c) { return c.work.treble; }},
        {"middle", [](vex::Target& t) { t.setting.middle = 0.8; }, [](const vex::LinCore& c) { return c.work.middle; }},
        {"bass", [](vex::Target& t) { t.setting.bass = 0.2; }, [](const vex::LinCore& c) { return c.work.bass; }},
        {"volume 1", [](vex::Target& t) { t.setting.vol1 = 0.9; }, [](const vex::LinCore& c) { return c.work.vol1; }},
        {"volume 2", [](vex::Target& t) { t.setting.vol2 = 0.1; }, [](const vex::LinCore& c) { return c.work.vol2; }},
        {"level 1", [](vex::Target& t) { t.setting.level1 = 0.9; }, [](const vex::LinCore& c) { return c.work.level1; }},
        {"master", [](vex::Target& t) { t.setting.master = 0.1; }, [](const vex::LinCore& c) { return c.work.master; }},
        {"presence", [](vex::Target& t) { t.setting.presence = 1.0; }, [](const vex::LinCore& c) { return c.palin.vals.presence; }},
        {"mismatch", [](vex::Target& t) { t.mismatch = 0.1; }, [](const vex::LinCore& c) { return c.palin.vals.mismatch; }},
    };
    dk::ScopedFlushDenormals ftz;
    vex::Target t = lintest::plainTarget();
    t.tapAmp = true;
    t.mismatch = 0.0;
    t.setting.presence = 0.15;
    vex::LinCore core(FS);
    core.setTarget(t);
    for (int k = 0; k < 2048; ++k) {
        core.tick();
        core.step(0.1 * std::sin(0.01 * k));
    }
    for (const LinKnob& knob : knobs) {
        const double before = knob.inEffect(core);
        knob.turn(t);
        vextest::AllocationScope scope;
        core.setTarget(t);
        double sum = 0;
        for (int k = 0; k < 8 * 256; ++k) {
            core.tick();
            sum += core.step(0.1 * std::sin(0.01 * k));
        }
        EXPECT_EQ(scope.count(), 0u) << knob.name;
        EXPECT_NE(knob.inEffect(core), before) << knob.name;
        EXPECT_TRUE(std::isfinite(sum)) << knob.name;
    }
}

// After a glide has arrived, the systems recompiled in place step by step
// are those a fresh build at the arrived values gives, bit for bit: the
// linear preamp, and the linearised power amp after a presence glide and
// after a mismatch change.
TEST(LinCore, ArrivedGlideEqualsAFreshBuild) {
    dk::ScopedFlushDenormals ftz;
    vex::Target t = lintest::plainTarget();
    t.tapAmp = true;
    t.setting.presence = 0.15;
    vex::LinCore core(FS);
    core.setTarget(t);
    vex::Setting& s = t.setting;
    s.treble = 0.2;
    s.middle = 0.8;
    s.bass = 0.2;
    s.vol1 = 0.9;
    s.vol2 = 0.1;
    s.level1 = 0.9;
    s.master = 0.1;
    s.presence = 0.9;
    core.setTarget(t);
    for (int k = 0; k < int(FS); ++k) {
        core.tick();
        core.step(0.1 * std::sin(0.01 * k));
    }
    ASSERT_EQ(core.work.treble, s.treble);
    ASSERT_EQ(core.work.master, s.master);
    ASSERT_EQ(core.palin.vals.presence, s.presence);
    ASSERT_FALSE(core.fading);

    const vex::LinSys fresh = vex::netLin(core.parts, core.work, FS, nullptr).compile("W3", vex::MON);
    EXPECT_EQ(core.sys.A, fresh.A);
    EXPECT_EQ(core.sys.b, fresh.b);
    EXPECT_EQ(core.sys.c, fresh.c);
    EXPECT_EQ(core.sys.d, fresh.d);
    EXPECT_EQ(core.sys.g2, fresh.g2);
    EXPECT_EQ(core.sys.mc, fresh.mc);
    EXPECT_EQ(core.sys.md, fresh.md);

    vex::PaLin built;
    built.rate = FS;
    built.setTarget(t.parts, s.presence, t.mismatch);
    const dk::Mat dk::Sys::*mats[] = {&dk::Sys::Mxx, &dk::Sys::Mxu, &dk::Sys::Myx, &dk::Sys::Myu};
    for (std::size_t m = 0; m < std::size(mats); ++m)
        EXPECT_EQ((core.palin.runner.sys.*mats[m]).d, (built.runner.sys.*mats[m]).d) << "matrix " << m;

    // A new mismatch rescales the output valves at the operating point in
    // use: in place at the next glide step as a build there would.
    const dk::Mat before = core.palin.runner.sys.Mxx;
    t.mismatch = 0.1;
    core.setTarget(t);
    for (int k = 0; k < 256; ++k) {
        core.tick();
        core.step(0.0);
    }
    EXPECT_NE(core.palin.runner.sys.Mxx.d, before.d);
    vex::PaLin rebuilt = core.palin;
    rebuilt.build();
    for (std::size_t m = 0; m < std::size(mats); ++m)
        EXPECT_EQ((core.palin.runner.sys.*mats[m]).d, (rebuilt.runner.sys.*mats[m]).d) << "mismatch, matrix " << m;
}

// A changed capacitance rebuilds at once, with the history currents
// corrected so that every capacitor voltage carries on from where it was.
TEST(LinCore, CapacitanceChangeKeepsVoltagesContinuous) {
    vex::Target t = lintest::plainTarget();
    vex::LinCore core(FS);
    core.setTarget(t);
    const double w = 2 * PI * 20.0 / FS;
    std::vector<double> prev, swing(core.sys.n, 0.0);
    int k = 0;
    for (; k < 24000; ++k) {
        prev = core.vc;
        core.tick();
        core.step(std::sin(w * k));
        if (k >= 24000 - 2400)
            for (int j = 0; j < core.sys.n; ++j) swing[j] = std::max(swing[j], std::fabs(core.vc[j]));
    }
    const std::vector<double> before = core.vc;
    t.parts.cK6 = 4.7e-6;
    t.parts.cC2 = 47e-9;
    core.setTarget(t);
    EXPECT_FALSE(core.fading);
    core.tick();
    core.step(std::sin(w * k));
    // A step no larger than a few samples' worth of the 20 Hz swing (an
    // uncorrected 2.2 to 4.7 uF change would scale the voltage by 0.47).
    for (std::size_t j = 0; j < before.size(); ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(core.vc[j], before[j], 3.0 * std::fabs(before[j] - prev[j]) + 0.02 * swing[j]);
    }
}

// Presence and reverb reach the core with every target, also when nothing
// in the preamp is rebuilt; presence then glides in the power amplifier.
TEST(LinCore, EveryTargetReachesAmpAndReverb) {
    vex::Target t = lintest::plainTarget();
    t.tapAmp = true;
    vex::LinCore core(FS);
    core.setTarget(t);
    t.setting.presence = 0.9;
    t.reverb = 0.4;
    core.setTarget(t);
    EXPECT_EQ(core.palin.presTarget, 0.9);
    EXPECT_EQ(core.palin.vals.presence, 0.5);
    EXPECT_EQ(core.reverb.levelTarget, 0.4);
    for (int k = 0; k < 256 * 40; ++k) {
        core.tick();
        core.step(0.0);
    }
    EXPECT_EQ(core.palin.vals.presence, 0.9);
}

// Reset silences the state: with no input the output is exactly zero.
TEST(LinCore, ResetSilences) {
    vex::Target t = lintest::plainTarget();
    vex::LinCore core(FS);
    core.setTarget(t);
    for (int k = 0; k < 500; ++k) {
        core.tick();
        core.step(std::sin(0.1 * k));
    }
    core.reset();
    core.tick();
    EXPECT_EQ(core.step(0.0), 0.0);
    EXPECT_FALSE(core.fading);
}

}  // namespace
