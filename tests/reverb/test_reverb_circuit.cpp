// Tests of the reverb driver and recovery circuit: the clipping
// device law, the built circuit, saturation, bypass, the level glide, copies
// and real-time safety.
#include "reverb/reverb_circuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/alloc_counter.h"

namespace {

constexpr double kFs = 48000;
constexpr double kPi = 3.14159265358979323846;

// Counts device evaluations, i.e. solver work.
long g_devCalls = 0;
void countingDevFn(const dk::Dev& d, const double* v, double* i, double* J) {
    ++g_devCalls;
    trev::devFn(d, v, i, J);
}

double guitarish(int n) {
    const double t = n / kFs;
    return 0.5 * std::sin(2 * kPi * 196 * t) + 0.3 * std::sin(2 * kPi * 659 * t) * std::exp(-3 * std::fmod(t, 0.5));
}

bool allZero(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
}

// ---------------------------------------------------------------- device law

TEST(ReverbDevice, CurrentAndDerivative) {
    const double L = 10.5;
    dk::Dev dev;
    dev.scale = L;
    struct Row {
        double v;
    };
    const Row rows[] = {{-30}, {-11}, {-10.6}, {-10.52}, {-10.5}, {-10.48}, {-10.4}, {-5}, {0},
                        {3},   {10.4}, {10.48}, {10.5}, {10.52}, {10.6}, {11}, {30}};
    for (const Row& r : rows) {
        double i = 0, J = 0;
        trev::devFn(dev, &r.v, &i, &J);
        // Against the formula written out independently.
        auto sp = [](double u) { return u > 35 ? u : (u < -40 ? 0.0 : std::log(1 + std::exp(u))); };
        const double expect = 20 * (sp((r.v - L) / 0.002) - sp((-r.v - L) / 0.002));
        EXPECT_NEAR(i, expect, 1e-9 * std::max(1.0, std::fabs(expect))) << "v = " << r.v;
        // Odd symmetry.
        double im = 0, Jm = 0;
        const double vm = -r.v;
        trev::devFn(dev, &vm, &im, &Jm);
        EXPECT_NEAR(im, -i, 1e-12 * std::max(1.0, std::fabs(i))) << "v = " << r.v;
        EXPECT_NEAR(Jm, J, 1e-12 * std::max(1.0, J)) << "v = " << r.v;
        // Derivative against central finite differences.
        const double h = 1e-7;
        double ip = 0, in = 0, Jd = 0;
        const double vp = r.v + h, vn = r.v - h;
        trev::devFn(dev, &vp, &ip, &Jd);
        trev::devFn(dev, &vn, &in, &Jd);
        const double fd = (ip - in) / (2 * h);
        EXPECT_NEAR(J, fd, 1e-5 * std::max(1.0, std::fabs(fd))) << "v = " << r.v;
    }
    // Inside the rails the device draws nothing; beyond them it sinks 10 kS.
    double i0 = 1, J0 = 1;
    const double zero = 0;
    trev::devFn(dev, &zero, &i0, &J0);
    EXPECT_EQ(i0, 0.0);
    EXPECT_EQ(J0, 0.0);
    double i1 = 0, J1 = 0;
    const double v1 = 11.0;
    trev::devFn(dev, &v1, &i1, &J1);
    EXPECT_NEAR(i1, 20 * 250.0, 1e-9);  // u1 = 250 > 35: sp = u1
    EXPECT_EQ(J1, 10000.0);
}

// ---------------------------------------------------------------- built circuit

TEST(ReverbCircuit, BuildAndInit) {
    for (bool linear : {false, true}) {
        trev::Rev r;
        r.init(kFs, 0.3, linear, 5);
        const char* label = linear ? "linear" : "back-EMF";
        EXPECT_TRUE(r.active) << label;
        EXPECT_EQ(r.level, 0.3);
        EXPECT_EQ(r.levelTarget, 0.3);
        EXPECT_TRUE(r.runner.sys.ok) << label;
        EXPECT_EQ(r.runner.sys.np, 3) << label;
        EXPECT_EQ(r.runner.sys.ny, 4) << label;
        EXPECT_EQ(r.runner.sys.nx, 9) << label;  // 7 capacitors and 2 windings
        EXPECT_EQ(r.runner.sys.nu, linear ? 2 : 3) << label;
        EXPECT_EQ(r.net.nodes.count("Lb"), linear ? 0u : 1u) << label;
        ASSERT_EQ(r.devs.size(), 3u);
        ASSERT_EQ(r.runner.devs.size(), 3u);
        const char* outs[] = {"Od", "Oa", "O1"};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(r.runner.devs[k].port, k);
            EXPECT_EQ(r.runner.devs[k].np, 1);
            EXPECT_EQ(r.runner.devs[k].kind, 0);
            EXPECT_EQ(r.runner.devs[k].scale, 10.5);  // the clip level, by value
            EXPECT_EQ(r.runner.devs[k].data, nullptr);
            EXPECT_FALSE(r.runner.devs[k].integ);
            EXPECT_EQ(r.devs[k].scale, 10.5);
            EXPECT_EQ(r.net.ports[k].a, r.net.nodes.at(outs[k])) << outs[k];
            EXPECT_EQ(r.net.ports[k].b, 0);
        }
        EXPECT_EQ(r.runner.devFn, &trev::devFn);
        EXPECT_EQ(r.runner.options().maxStep, 8.0);
        EXPECT_EQ(r.clipLevel, 10.5);
        // Outputs: W, DR - Lt, DR, O1.
        EXPECT_EQ(r.net.outs[0].a, r.net.nodes.at("W"));
        EXPECT_EQ(r.net.outs[1].a, r.net.nodes.at("DR"));
        EXPECT_EQ(r.net.outs[1].b, r.net.nodes.at("Lt"));
        EXPECT_EQ(r.net.outs[3].a, r.net.nodes.at("O1"));
        // Op-amp transconductance opGain / opRout.
        ASSERT_EQ(r.net.vcs.size(), 3u);
        EXPECT_DOUBLE_EQ(r.net.vcs[0].g, 100.0);
        // The tank is set up with the owner's parameters.
        EXPECT_EQ(r.tank.springs.size(), 2u);
        EXPECT_EQ(r.tank.nlActive, !linear);
        // returnGain, worked out by hand: Rp = 1/(1/55k + 1/39k) = 22818.18 ohm;
        // (1000/Rp + 1) * (-150k/220k) / (0.33 * 150k/39k) = -0.5607315.
        EXPECT_NEAR(r.returnGain, -0.5607315, 1e-6);
    }
    trev::Rev off;
    off.init(kFs, 0, false, 0);
    EXPECT_FALSE(off.active);
    EXPECT_FALSE(off.tank.nlActive);
}

TEST(ReverbCircuit, LevelPotResistancesNeverBelowOneOhm) {
    struct Row {
        double level, top, bottom;
    };
    const Row rows[] = {{0, 22e3, 1}, {1, 1, 22e3}, {0.25, 16.5e3, 5.5e3}, {1.7, 1, 22e3}, {-0.2, 22e3, 1}};
    for (const Row& row : rows) {
        trev::Rev r;
        r.init(kFs, row.level, true, 0);
        EXPECT_TRUE(r.runner.sys.ok) << "level " << row.level;
        const int W = r.net.nodes.at("W"), Tp = r.net.nodes.at("Tp");
        double top = -1, bottom = -1;
        for (const dk::R2& e : r.net.rs) {
            if (e.a == Tp && e.b == W) top = e.v;
            if (e.a == W && e.b == 0 && bottom < 0) bottom = e.v;  // the pot comes before rLoad
        }
        EXPECT_DOUBLE_EQ(top, row.top) << "level " << row.level;
        EXPECT_DOUBLE_EQ(bottom, row.bottom) << "level " << row.level;
    }
}

// ---------------------------------------------------------------- saturation

TEST(ReverbCircuit, SaturatedDriverHoldsNearSwing) {
    // At 880 Hz the driver's gain from "Pd" is about 21 (feedback leg 1 k in
    // series with 39 k || 22 nF against 150 k): a 5 V send drives it into the
    // rails, 300 V is far beyond anything the amp delivers.
    struct Row {
        const char* label;
        double amplitude;
        double maxOver;  // how far beyond 10.5 V the output may go
    };
    const Row rows[] = {{"5 V", 5, 0.05}, {"20 V", 20, 0.1}, {"300 V", 300, 0.5}};
    for (bool linear : {false, true}) {
        for (const Row& row : rows) {
            trev::Rev r;
            r.init(kFs, 0.5, linear, 5);
            double vmax = -1e9, vmin = 1e9, ymax = 0;
            for (int n = 0; n < 48000; ++n) {
                const double x = row.amplitude * std::sin(2 * kPi * 880 * n / kFs);
                const double y = r.step(x);
                ASSERT_TRUE(std::isfinite(y)) << "sample " << n;
                vmax = std::max(vmax, r.runner.v[0]);
                vmin = std::min(vmin, r.runner.v[0]);
                ymax = std::max(ymax, std::fabs(y));
            }
            EXPECT_GT(vmax, 10.4) << row.label;
            EXPECT_LT(vmax, 10.5 + row.maxOver) << row.label;
            EXPECT_LT(vmin, -10.4) << row.label;
            EXPECT_GT(vmin, -10.5 - row.maxOver) << row.label;
            EXPECT_LT(ymax, 100.0) << row.label;
            EXPECT_EQ(r.runner.stats().fails, 0) << row.label;
        }
    }
    // The clipping device is what holds it: with the limit moved out of reach
    // the same drive takes the driver output far beyond the swing.
    trev::Rev r;
    r.opSwing = 1e6;
    r.init(kFs, 0.5, true, 0);
    double peak = 0;
    for (int n = 0; n < 4800; ++n) {
        r.step(300 * std::sin(2 * kPi * 110 * n / kFs));
        peak = std::max(peak, std::fabs(r.runner.v[0]));
    }
    EXPECT_GT(peak, 50.0);
}

TEST(ReverbCircuit, SmallSignalIsLinear) {
    // Well inside the rails doubling the input doubles the return.
    trev::Rev a, b;
    a.init(kFs, 0.6, true, 0);
    b.init(kFs, 0.6, true, 0);
    double maxErr = 0, maxY = 0;
    for (int n = 0; n < 20000; ++n) {
        const double x = 0.05 * guitarish(n);
        const double ya = a.step(x);
        const double yb = b.step(2 * x);
        maxErr = std::max(maxErr, std::fabs(yb - 2 * ya));
        maxY = std::max(maxY, std::fabs(yb));
    }
    EXPECT_GT(maxY, 1e-4);
    EXPECT_LT(maxErr, 1e-6 * maxY);
}

// ---------------------------------------------------------------- bypass

TEST(ReverbCircuit, LevelZeroGivesExactZeroAndNoSolverWork) {
    trev::Rev r;
    r.init(kFs, 0, false, 5);
    ASSERT_FALSE(r.active);
    r.runner.devFn = &countingDevFn;
    g_devCalls = 0;
    const std::vector<double> x0 = r.runner.x;
    const auto builds = r.builds, retunes = r.retunes;
    for (int n = 0; n < 48000; ++n) ASSERT_EQ(r.step(100 * guitarish(n)), 0.0) << "sample " << n;
    EXPECT_EQ(g_devCalls, 0);
    EXPECT_EQ(r.runner.x, x0);
    EXPECT_EQ(r.builds, builds);
    EXPECT_EQ(r.retunes, retunes);
    EXPECT_FALSE(r.active);
    EXPECT_EQ(r.tank.out, 0.0);

    // With a level the same input does run the solver.
    r.levelTarget = 0.5;
    for (int n = 0; n < 1000; ++n) r.step(guitarish(n));
    EXPECT_GT(g_devCalls, 0);
}

TEST(ReverbCircuit, GlideBackToZeroClearsStateOnceThenRestartsClean) {
    trev::Rev r;
    r.init(kFs, 0.5, false, 5);
    int n = 0;
    for (; n < 24000; ++n) r.step(guitarish(n));
    EXPECT_FALSE(allZero(r.runner.x));
    r.levelTarget = 0;
    double lastNonZero = -1;
    int reachedZeroAt = -1;
    for (; n < 24000 + 48000; ++n) {
        const double y = r.step(guitarish(n));
        if (y != 0) lastNonZero = n;
        if (reachedZeroAt < 0 && r.level == 0) reachedZeroAt = n;
    }
    ASSERT_GE(reachedZeroAt, 0);
    EXPECT_LE(lastNonZero, reachedZeroAt);
    EXPECT_FALSE(r.active);
    EXPECT_TRUE(allZero(r.runner.x));
    EXPECT_TRUE(allZero(r.runner.v));
    EXPECT_EQ(r.runner.vPrev, r.runner.v);
    EXPECT_EQ(r.tank.out, 0.0);
    EXPECT_EQ(r.tank.backEmfOut, 0.0);
    for (const springrev::Spring& s : r.tank.springs) {
        EXPECT_TRUE(allZero(s.line));
        EXPECT_TRUE(allZero(s.lineHi));
        EXPECT_EQ(s.env, 0.0);
        EXPECT_TRUE(allZero(s.chain.hist));
    }

    // Raising the level again starts from cleared state: the channel runs
    // exactly like one initialised at level 0 and raised at the same phase.
    trev::Rev fresh;
    fresh.init(kFs, 0, false, 5);
    fresh.glideCount = r.glideCount;
    r.levelTarget = fresh.levelTarget = 0.5;
    for (int k = 0; k < 20000; ++k) {
        const double x = guitarish(k);
        ASSERT_EQ(r.step(x), fresh.step(x)) << "sample " << k;
    }
}

// ---------------------------------------------------------------- level glide

TEST(ReverbCircuit, LevelGlideFromZeroToHalf) {
    trev::Rev r;
    r.init(kFs, 0, true, 0);
    r.levelTarget = 0.5;
    const double factor = std::exp(-256 / (0.015 * kFs));  // remaining distance kept per glide step
    double prev = r.level;
    int moves = 0;
    auto retunes = r.retunes + r.builds;
    for (int block = 0; block < 60; ++block) {
        for (int k = 0; k < 255; ++k) r.step(0.1 * guitarish(k));
        EXPECT_EQ(r.level, prev) << "level changes only on the 256th sample";
        r.step(0.0);
        const double now = r.level;
        if (now != prev) {
            ++moves;
            const auto count = r.retunes + r.builds;
            EXPECT_EQ(count, retunes + 1) << "one recompilation per glide step";
            retunes = count;
            if (now != 0.5) {
                EXPECT_NEAR((0.5 - now) / (0.5 - prev), factor, 1e-9) << "step " << moves;
            } else {
                EXPECT_LE(0.5 - prev, 1e-5);
            }
            // The pot in the compiled circuit follows the level.
            const int W = r.net.nodes.at("W"), Tp = r.net.nodes.at("Tp");
            for (const dk::R2& e : r.net.rs)
                if (e.a == Tp && e.b == W) {
                    EXPECT_DOUBLE_EQ(e.v, std::max(1.0, 22e3 * (1 - now)));
                }
        } else {
            EXPECT_EQ(r.retunes + r.builds, retunes) << "no recompilation once the target is reached";
        }
        if (moves == 1 && now != prev) {
        }
        prev = now;
    }
    EXPECT_EQ(r.level, 0.5);
    EXPECT_EQ(moves, 32);  // 31 exponential steps to within 1e-5, then the snap
}

TEST(ReverbCircuit, InPlaceGlideMatchesFullBuild) {
    // Each glide step recompiles the circuit in place. A twin that never
    // glides but gets a full build() at every level the first one passes
    // through must run identically, sample for sample. At the normal swing
    // the recovery stage's output device never conducts here, so the Newton
    // matrix never reads the port coupling at "O1" that the pot changes; at a
    // 2 mV swing every output device conducts (its current leaves zero 80 mV
    // inside the swing), and stale coupling values would show.
    struct Row {
        bool linear;
        double swing;  // volts
        bool o1Conducts;
    };
    const Row rows[] = {{false, 10.5, false}, {true, 10.5, false}, {false, 0.002, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.swing);
        SCOPED_TRACE(row.linear);
        trev::Rev a, b;
        a.opSwing = b.opSwing = row.swing;
        a.init(kFs, 0.05, row.linear, 6);
        b.init(kFs, 0.05, row.linear, 6);
        a.levelTarget = 0.95;
        int conducting = 0;  // samples with a nonzero conductance at "O1"
        for (int n = 0; n < 30000; ++n) {
            if (n == 15000) a.levelTarget = 0.2;
            const double x = guitarish(n);
            const double before = a.level;
            const double ya = a.step(x);
            if (a.level != before) {
                b.level = b.levelTarget = a.level;
                b.build();
            }
            ASSERT_EQ(ya, b.step(x)) << "sample " << n;
            if (a.runner.ports().J[2 * 16] != 0.0) ++conducting;
        }
        EXPECT_EQ(conducting > 20000, row.o1Conducts) << conducting;
        EXPECT_GT(a.retunes, 50);
        EXPECT_EQ(a.builds, 1);
        EXPECT_EQ(b.builds, a.retunes + 1);
        EXPECT_EQ(a.runner.sys.Mpp.d, b.runner.sys.Mpp.d);
        EXPECT_EQ(a.runner.sys.Myx.d, b.runner.sys.Myx.d);
        EXPECT_EQ(a.runner.sys.cx.val, b.runner.sys.cx.val);
        EXPECT_EQ(a.runner.sys.cy.val, b.runner.sys.cy.val);
        EXPECT_EQ(a.runner.x, b.runner.x);
    }
}

// ---------------------------------------------------------------- owner changes

TEST(ReverbCircuit, LinearVariantIgnoresBackEmfInput) {
    trev::Rev a, b;
    a.init(kFs, 0.7, true, 0);
    b.init(kFs, 0.7, true, 0);
    for (int n = 0; n < 10000; ++n) {
        b.tank.backEmfOut = 3.0 * std::sin(n * 0.01);  // would be u2
        ASSERT_EQ(a.step(guitarish(n)), b.step(guitarish(n))) << "sample " << n;
    }
}

TEST(ReverbCircuit, OwnerSwitchesLinearAndStrength) {
    trev::Rev r;
    r.init(kFs, 0.5, false, 5);
    double peak = 0;
    for (int n = 0; n < 48000; ++n) {
        if (n == 12000) {  // to linear, as the owner does it
            r.linear = true;
            r.tank.nlActive = false;
            r.build();
        }
        if (n == 24000) {  // back to nonlinear at strength 9
            r.linear = false;
            r.tank.nlActive = true;
            r.build();
            r.nonlinearity = 9;
            r.tank.setStrength(9);
        }
        const double y = r.step(guitarish(n));
        ASSERT_TRUE(std::isfinite(y)) << "sample " << n;
        peak = std::max(peak, std::fabs(y));
    }
    EXPECT_TRUE(r.tank.nlActive);
    EXPECT_EQ(r.runner.sys.nu, 3);
    EXPECT_NEAR(r.tank.springs[0].Q, 0.03 * std::pow(4.0, 0.8), 1e-15);
    EXPECT_GT(peak, 1e-4);
    EXPECT_EQ(r.runner.stats().fails, 0);
}

// ---------------------------------------------------------------- copies

TEST(ReverbCircuit, CopyRunsIdenticallyAndIndependently) {
    trev::Rev* a = new trev::Rev;
    a->init(kFs, 0.5, false, 7);
    for (int n = 0; n < 6000; ++n) a->step(guitarish(n));
    a->levelTarget = 0.8;  // copy in the middle of a glide
    for (int n = 0; n < 300; ++n) a->step(guitarish(n));

    // A copy made fresh, and one assigned over a reverb that already runs
    // the same circuit with a state of its own (as a core copy does).
    trev::Rev b(*a);
    trev::Rev c;
    c.init(kFs, 0.2, false, 3);
    for (int n = 0; n < 1000; ++n) c.step(-guitarish(n));
    c = *a;
    // The next second, glide steps and tank included, bit for bit.
    for (int n = 0; n < int(kFs); ++n) {
        const double x = 2 * guitarish(n + 7);
        const double ya = a->step(x);
        ASSERT_EQ(b.step(x), ya) << "sample " << n;
        ASSERT_EQ(c.step(x), ya) << "sample " << n;
    }
    // Independence: the original is rebuilt with another clip level and
    // driven on, then destroyed; the copies run on exactly alike.
    a->opSwing = 0.5;
    a->build();
    for (int n = 0; n < 2000; ++n) a->step(50 * guitarish(n));
    delete a;
    for (int n = 0; n < 8000; ++n) {
        const double x = 30 * guitarish(n);
        ASSERT_EQ(b.step(x), c.step(x)) << "sample " << n;
    }
    double vmax = 0;
    for (int n = 0; n < 4800; ++n) {
        b.step(300 * std::sin(2 * kPi * 110 * n / kFs));
        vmax = std::max(vmax, std::fabs(b.runner.v[0]));
    }
    EXPECT_GT(vmax, 10.4);  // the copy clips at its own 10.5 V, not the original's 0.5 V
    EXPECT_LT(vmax, 10.9);
}

// ---------------------------------------------------------------- real time

TEST(ReverbCircuit, StepAllocatesNothingInSteadyStateAndWhileGliding) {
    for (bool linear : {false, true}) {
        const char* label = linear ? "linear" : "nonlinear";
        trev::Rev r;
        r.init(kFs, 0, linear, 5);
        int n = 0;
        r.levelTarget = 0.5;
        {
            vextest::AllocationScope scope;
            for (; n < 48000; ++n) r.step(guitarish(n));  // glide up from the first step, steady state
            EXPECT_EQ(scope.count(), 0u) << label << ": glide up and steady state";
        }
        EXPECT_EQ(r.level, 0.5);
        {
            vextest::AllocationScope scope;
            r.levelTarget = 0.1;
            for (int k = 0; k < 24000; ++k, ++n) r.step(guitarish(n));
            r.levelTarget = 0;
            for (int k = 0; k < 24000; ++k, ++n) r.step(guitarish(n));  // down to bypass, state cleared
            EXPECT_FALSE(r.active);
            r.levelTarget = 0.3;
            for (int k = 0; k < 24000; ++k, ++n) r.step(guitarish(n));  // and up again
            EXPECT_EQ(scope.count(), 0u) << label << ": glides down, bypass, up";
        }
        EXPECT_GT(r.retunes, 60) << label;
    }
    // For comparison: a full build() at each glide level allocates.
    trev::Rev r;
    r.init(kFs, 0, false, 5);
    vextest::AllocationScope scope;
    for (int k = 1; k <= 4; ++k) {
        r.level = 0.1 * k;
        r.build();
    }
    EXPECT_GT(scope.count(), 0u);
}

}  // namespace
