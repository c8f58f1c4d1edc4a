// Tables, Dempwolf law and grid-current law.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/valves/fd.h"
#include "valves/triode.h"
#include "valves/tube.h"

namespace {

using b15::TriodeD;

// 12AX7 and 5751 Dempwolf constants as the bank builds them.
const TriodeD& td12AX7() { return vex::tubeOf(0).td; }
const TriodeD& td5751() { return vex::tubeOf(3).td; }

// Reference softplus computed directly; exp does not overflow anywhere in the swept range up to
// 35.
double sp(double x) { return std::log1p(std::exp(x)); }

// The one-exp softplus/sigmoid pair against log1p(exp(x)) and e/(1 + e) over
// every argument the laws pass it, on a grid that avoids sample alignment.
TEST(SoftplusSigmoid, MatchesLibmToAFewUlp) {
    double worstS = 0.0, worstSg = 0.0;
    // The odd step of 0.000731 keeps points off table nodes and round values, about 102,600 of
    // them.
    for (double x = -40.0; x <= 35.0; x += 0.000731) {
        double s, sg;
        b15::softplusSigmoid(x, s, sg);
        const double e = std::exp(x);
        // sp(x) and the sigmoid are positive for every x, so both relative errors are defined even
        // at -40.
        worstS = std::max(worstS, std::fabs(s - sp(x)) / sp(x));
        worstSg = std::max(worstSg, std::fabs(sg - e / (1.0 + e)) / (e / (1.0 + e)));
    }
    EXPECT_LE(worstS, 1e-15);
    EXPECT_LE(worstSg, 1e-15);
}

// Each table holds softplus(x)^e and its slope; the test compares them at points between samples.
TEST(Tab1, TablesMatchClosedFormBetweenSamples) {
    struct Row {
        const char* name;
        const b15::Tab1& tab;
        // e is the exponent the table was built for; lo and hi bound the checked arguments.
        double e, lo, hi;
    } rows[] = {
        {"phi126", b15::tabPhi126(), 1.26, -40.0, 35.0},
        {"grid", b15::tabGrid(), 1.314, -30.0, 35.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        double worstV = 0.0, worstD = 0.0;
        // Off-sample points (1/7 of a sample apart) over the whole range.
        for (double x = r.lo; x <= r.hi; x += 1.0 / (32.0 * 7.0)) {
            double v, d;
            r.tab.eval(x, v, d);
            const double s = sp(x);
            const double sig = 1.0 / (1.0 + std::exp(-x));
            const double ve = std::pow(s, r.e);
            // Chain rule: d/dx s^e = e s^(e-1) s', and the slope of softplus is the sigmoid.
            const double de = r.e * std::pow(s, r.e - 1.0) * sig;
            // Relative error, so tiny values near -40 and large ones near 35 weigh alike.
            worstV = std::fmax(worstV, std::fabs(v - ve) / ve);
            worstD = std::fmax(worstD, std::fabs(d - de) / de);
        }
        EXPECT_LT(worstV, 1e-8);
        // The slope bound is looser because a cubic's derivative is one order less accurate than
        // its value.
        EXPECT_LT(worstD, 1e-6);
    }
}

TEST(Tab1, SizesAndSharedInstance) {
    // 2401 samples at 32 per unit span 2400 / 32 = 75 units, from -40 to 35; the grid table's 2081
    // span 65 units, from -30 to 35.
    EXPECT_EQ(b15::tabPhi126().len, 2401);
    EXPECT_DOUBLE_EQ(b15::tabPhi126().x0, -40.0);
    EXPECT_EQ(b15::tabGrid().len, 2081);
    EXPECT_DOUBLE_EQ(b15::tabGrid().x0, -30.0);
    EXPECT_EQ(b15::tabPhi126().k, 32.0);
    // Samples are exact at the nodes.
    const b15::Tab1& t = b15::tabPhi126();
    double v, d;
    // -40 + 1000 / 32 = -8.75 falls exactly on node 1000, so the value must equal the stored
    // sample bit for bit.
    t.eval(-40.0 + 1000.0 / 32.0, v, d);
    EXPECT_EQ(v, t.y[1000]);
    // The slope gets a 1e-15 relative bound and a tiny absolute floor in case the stored slope is
    // near zero.
    EXPECT_NEAR(d, t.dy[1000], 1e-15 * std::fabs(t.dy[1000]) + 1e-300);
}

TEST(Tab1, ConcurrentFirstUseGivesOneTable) {
    // The tables may already be built by an earlier test; every thread must
    // see the same object either way.
    std::vector<const void*> seen(16);
    std::vector<std::thread> th;
    for (int k = 0; k < 16; ++k)
        th.emplace_back([&seen, k] {
            // Odd threads ask for the grid table and even ones for phi126, so both are first used
            // from several threads at once when not yet built.
            seen[k] = (k & 1) ? static_cast<const void*>(&b15::tabGrid()) : static_cast<const void*>(&b15::tabPhi126());
        });
    for (auto& t : th) t.join();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(seen[k], (k & 1) ? (const void*)&b15::tabGrid() : (const void*)&b15::tabPhi126());
}

TEST(Dempwolf, TablePathMatchesClosedForm) {
    for (const TriodeD* td : {&td12AX7(), &td5751()}) {
        for (double vgk = -6.0; vgk <= 2.0; vgk += 0.173) {
            for (double vpk : {0.3, 1.0, 5.0, 30.0, 100.0, 180.0, 250.0, 320.0, 400.0}) {
                double a[3], c[3];
                b15::dempwolf(*td, vgk, vpk, a);
                b15::dempwolfClosed(*td, vgk, vpk, c);
                // Where the closed form is exactly zero, the table must give exactly zero too, and
                // a relative check would divide by zero.
                if (c[0] == 0.0) {
                    EXPECT_EQ(a[0], 0.0);
                    continue;
                }
                // Ip to 1e-8 relative; the derivatives to 1e-8 absolute (the
                // required bound) and, much tighter in practice, 1e-6 relative
                // (the cubic's derivative is one order less accurate).
                EXPECT_LE(std::fabs(a[0] - c[0]), 1e-8 * c[0]) << vgk << " " << vpk;
                EXPECT_LE(std::fabs(a[1] - c[1]), 1e-8) << vgk << " " << vpk;
                EXPECT_LE(std::fabs(a[1] - c[1]), 1e-6 * std::fabs(c[1])) << vgk << " " << vpk;
                EXPECT_LE(std::fabs(a[2] - c[2]), 1e-6 * std::fabs(c[2])) << vgk << " " << vpk;
            }
        }
    }
}

TEST(Dempwolf, TableMatchesClosedFormAtZeroBiasAnd250V) {
    const TriodeD& td = td12AX7();
    // f is the table argument; at zero bias and 250 V it must stay at or below 35 so that the
    // table path, not the closed-form fallback, is tested.
    const double f = td.kc * (250.0 / td.mu + 0.0);
    EXPECT_LE(f, 35.0);
    double a[3], c[3];
    b15::dempwolf(td, 0.0, 250.0, a);
    b15::dempwolfClosed(td, 0.0, 250.0, c);
    EXPECT_LT(std::fabs(a[0] - c[0]) / c[0], 1e-8);
    EXPECT_LT(std::fabs(a[1] - c[1]), 1e-8);
    EXPECT_GT(a[0], 0.0);
}

TEST(Dempwolf, ZeroRegions) {
    // Outputs are preset to 1 so the test proves they are overwritten with zero.
    double o[3] = {1, 1, 1};
    for (double vpk : {0.0, -5.0}) {
        b15::dempwolf(td12AX7(), 0.0, vpk, o);
        EXPECT_EQ(o[0], 0.0);
        EXPECT_EQ(o[1], 0.0);
        EXPECT_EQ(o[2], 0.0);
    }
    o[0] = o[1] = o[2] = 1;
    // A grid at -100 V is far past cut-off, so the current and both slopes must be exactly zero.
    b15::dempwolf(td12AX7(), -100.0, 250.0, o);
    EXPECT_EQ(o[0], 0.0);
    EXPECT_EQ(o[1], 0.0);
    EXPECT_EQ(o[2], 0.0);
}

TEST(Dempwolf, GammaNot126NeverUsesTable) {
    TriodeD td = td12AX7();
    // Any gamma other than 1.26 cannot use the phi126 table. Gc is recomputed from G and kc, and
    // results must equal the closed form bit for bit.
    td.gamma = 1.261;
    td.Gc = td.G * std::pow(td.kc, -td.gamma);
    for (double vgk = -3.0; vgk <= 1.0; vgk += 0.37) {
        double a[3], c[3];
        b15::dempwolf(td, vgk, 200.0, a);
        b15::dempwolfClosed(td, vgk, 200.0, c);
        EXPECT_EQ(a[0], c[0]);
        EXPECT_EQ(a[1], c[1]);
        EXPECT_EQ(a[2], c[2]);
    }
}

TEST(Dempwolf, AboveTableUsesClosedForm) {
    // f > 35: s = f, sigma = 1.
    const TriodeD& td = td12AX7();
    double a[3], c[3];
    b15::dempwolf(td, 15.0, 300.0, a);
    b15::dempwolfClosed(td, 15.0, 300.0, c);
    EXPECT_EQ(a[0], c[0]);
    const double f = td.kc * (3.0 + 15.0);
    EXPECT_GT(f, 35.0);
    // With s = f and sigma = 1, Ip reduces to G (f / kc)^gamma times 1 - exp(-300), which is 1 in
    // double precision.
    EXPECT_NEAR(a[0], td.G * std::pow(f / td.kc, td.gamma) * (1.0 - std::exp(-300.0)), 1e-15);
}

TEST(Dempwolf, JacobianMatchesFiniteDifferences) {
    for (const TriodeD* td : {&td12AX7(), &td5751()}) {
        for (double vgk : {-8.0, -4.0, -2.5, -1.3, -0.6, 0.0, 0.4, 1.5, 10.0}) {
            for (double vpk : {0.2, 1.0, 3.0, 20.0, 90.0, 150.0, 230.0, 300.0, 450.0}) {
                double o[3], p[3], m[3];
                b15::dempwolf(*td, vgk, vpk, o);
                // The step grows with the voltage: at vpk 300, h = 1e-6 * 301 = 3.01e-4.
                const double hg = vextest::fdStep(vgk), hp = vextest::fdStep(vpk);
                b15::dempwolf(*td, vgk + hg, vpk, p);
                b15::dempwolf(*td, vgk - hg, vpk, m);
                const double ng = (p[0] - m[0]) / (2 * hg);
                b15::dempwolf(*td, vgk, vpk + hp, p);
                b15::dempwolf(*td, vgk, vpk - hp, m);
                const double np = (p[0] - m[0]) / (2 * hp);
                // o[1] is the slope against vgk and o[2] against vpk; each is checked against a
                // central difference of o[0].
                EXPECT_TRUE(vextest::derivClose(o[1], ng, 1e-12)) << vgk << " " << vpk << ": " << o[1] << " vs " << ng;
                EXPECT_TRUE(vextest::derivClose(o[2], np, 1e-12)) << vgk << " " << vpk << ": " << o[2] << " vs " << np;
            }
        }
    }
}

TEST(GridLaw, ZeroBelowCutoffKneeAtZeroPowerLawAbove) {
    double ig, dig;
    b15::gridCurrent(-10.0, ig, dig);
    EXPECT_EQ(ig, 0.0);
    EXPECT_EQ(dig, 0.0);
    b15::gridCurrent(0.0, ig, dig);
    // At 0 V the softplus is ln 2, so the current is 6.177e-4 (ln 2 / 9.901)^1.314, about
    // 1.876e-5.
    const double ref0 = 6.177e-4 * std::pow(std::log(2.0) / 9.901, 1.314);
    EXPECT_NEAR(ig, ref0, 1e-8 * ref0);
    EXPECT_NEAR(ig, 1.876e-5, 0.001e-5);
    b15::gridCurrent(5.0, ig, dig);
    // At 5 V the law is a plain power: 6.177e-4 v^1.314, whose slope coefficient 6.177e-4 * 1.314
    // = 0.0008116578.
    EXPECT_DOUBLE_EQ(ig, 6.177e-4 * std::pow(5.0, 1.314));
    EXPECT_DOUBLE_EQ(dig, 0.0008116578 * std::pow(5.0, 0.314));
}

TEST(GridLaw, FoldedConstantsMatchTheirDefinitions) {
    EXPECT_NEAR(b15::GRID_TAB_I, 6.177e-4 / std::pow(9.901, 1.314), 1e-15 * b15::GRID_TAB_I);
    EXPECT_NEAR(b15::GRID_TAB_D, 6.177e-4 * 9.901 / std::pow(9.901, 1.314), 1e-15 * b15::GRID_TAB_D);
    EXPECT_NEAR(b15::GRID_GGXI, 6.177e-4 * 1.314, 1e-15);
}

TEST(GridLaw, TableMatchesClosedForm) {
    for (double v = -3.0; v <= 3.5; v += 0.0137) {
        double a, da, c, dc;
        b15::gridCurrent(v, a, da);
        b15::gridCurrentClosed(v, c, dc);
        // The current is zero below cut-off, and the relative bound would need a nonzero
        // reference.
        if (c == 0.0) {
            EXPECT_EQ(a, 0.0);
            continue;
        }
        EXPECT_LE(std::fabs(a - c), 1e-8 * c) << v;
        // The 1e-18 floor covers slopes that are nearly zero just above cut-off.
        EXPECT_LE(std::fabs(da - dc), 1e-6 * dc + 1e-18) << v;
    }
}

TEST(GridLaw, DerivativeMatchesFiniteDifferences) {
    for (double v = -3.0; v <= 6.0; v += 0.0913) {
        double i0, d0, ip, dp, im, dm;
        b15::gridCurrent(v, i0, d0);
        // A fixed step of 1e-7 V is used here rather than fdStep.
        const double h = 1e-7;
        b15::gridCurrent(v + h, ip, dp);
        b15::gridCurrent(v - h, im, dm);
        const double n = (ip - im) / (2 * h);
        EXPECT_TRUE(vextest::derivClose(d0, n, 1e-13)) << v << ": " << d0 << " vs " << n;
    }
}

}  // namespace
