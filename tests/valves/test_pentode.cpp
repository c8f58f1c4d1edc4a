// The EL34 pentode model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/valves/fd.h"
#include "valves/pentode.h"
#include "valves/pentode_tab.h"
#include "valves/triode.h"

namespace {

using tpa::DEL34;

struct Eval {
    double i[3], J[9];
};

Eval at(const b15::PentodeD& d, double v0, double v1, double v2) {
    Eval e;
    const double v[3] = {v0, v1, v2};
    b15::pentodeD(d, v, e.i, e.J);
    return e;
}

// 1 + tanh(z) and 1 - tanh(z)^2 from one exp: against long double tanh in
// absolute terms over the whole range (where 1 + tanh cancels in double),
// relative near z = 0, and the symmetries of tanh exactly.
TEST(Pentode, TanhTermsMatchTanh) {
    double worstAbs = 0.0, worstRel = 0.0;
    for (double z = -30.0; z <= 30.0; z += 0.00173) {
        double p, m, pn, mn;
        b15::tanhTerms(z, p, m);
        b15::tanhTerms(-z, pn, mn);
        const long double q = std::tanh(static_cast<long double>(z));
        const double refP = static_cast<double>(1.0L + q), refM = static_cast<double>(1.0L - q * q);
        worstAbs = std::max({worstAbs, std::fabs(p - refP), std::fabs(m - refM)});
        if (std::fabs(z) <= 1.0) worstRel = std::max({worstRel, std::fabs(p / refP - 1.0), std::fabs(m / refM - 1.0)});
        EXPECT_EQ(m, mn);
        EXPECT_NEAR(p + pn, 2.0, 4.5e-16);
    }
    EXPECT_LE(worstAbs, 1e-15);
    EXPECT_LE(worstRel, 1e-15);
}

TEST(Pentode, StatedCurrents) {
    struct Row {
        const char* label;
        double v[3];
        double screen, plate, tol;  // amperes, relative tolerance
    } rows[] = {
        {"(-30,400,400)", {-30, 400, 400}, 9.4e-3, 72e-3, 0.015},
        {"(-30,400,50)", {-30, 400, 50}, 34e-3, 37e-3, 0.015},
        {"(-30,400,0)", {-30, 400, 0}, 58e-3, 0.0, 0.015},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const Eval e = at(DEL34, r.v[0], r.v[1], r.v[2]);
        EXPECT_NEAR(e.i[1], r.screen, r.tol * r.screen);
        if (r.plate == 0.0) {
            EXPECT_EQ(e.i[2], 0.0);
        } else {
            EXPECT_NEAR(e.i[2], r.plate, r.tol * r.plate);
        }
        EXPECT_EQ(e.i[0], 0.0);  // grid law below -30
        for (double j : e.J) EXPECT_TRUE(std::isfinite(j));
    }
}

TEST(Pentode, ZeroPlateVoltageScreenTakesAll) {
    for (double v2 : {0.0, -20.0}) {
        const Eval e = at(DEL34, -30, 400, v2);
        EXPECT_EQ(e.i[2], 0.0);
        // mS P (1 + bS) / kg2 with P from the space-charge term.
        const double r = std::sqrt(400.0 * 400.0 + DEL34.kvb);
        const double a = DEL34.kp * (1.0 / DEL34.mu - 30.0 / r);
        const double E = 400.0 / DEL34.kp * std::log1p(std::exp(a));
        const double P = std::pow(E, DEL34.ex);
        EXPECT_NEAR(e.i[1], DEL34.mS * P * (1.0 + DEL34.bS) / DEL34.kg2, 1e-12);
    }
}

TEST(Pentode, CutOffGivesZeroRows) {
    const Eval e = at(DEL34, -400, 400, 400);
    EXPECT_EQ(e.i[0], 0.0);
    EXPECT_EQ(e.i[1], 0.0);
    EXPECT_EQ(e.i[2], 0.0);
    for (double j : e.J) EXPECT_EQ(j, 0.0);
}

TEST(Pentode, ScreenClampAt1V) {
    for (double v2 : {0.0, 30.0, 200.0}) {
        const Eval a = at(DEL34, -1.0, 0.5, v2);
        const Eval b = at(DEL34, -1.0, 1.0, v2);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(a.i[k], b.i[k]);
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(a.J[r * 3 + 1], 0.0);
            EXPECT_EQ(b.J[r * 3 + 1], 0.0);
        }
    }
}

TEST(Pentode, SecondaryTermOffEqualsFormulaWithoutIt) {
    b15::PentodeD d = DEL34;
    d.sA = 0.0;
    for (double v0 : {-40.0, -20.0, -5.0}) {
        for (double v2 : {10.0, 80.0, 300.0}) {
            const Eval e = at(d, v0, 350.0, v2);
            const double r = std::sqrt(350.0 * 350.0 + d.kvb);
            const double a = d.kp * (1.0 / d.mu + v0 / r);
            const double P = std::pow(350.0 / d.kp * std::log1p(std::exp(a)), d.ex);
            const double Fk = 1.0 / (1.0 + v2 * d.kn);
            const double is = d.mS * P * (1.0 + d.bS * Fk) / d.kg2;
            const double ip = d.mP * P * (v2 * d.aP / d.kg1 + (1.0 - Fk) * (1.0 / d.kg1 - 1.0 / d.kg2));
            EXPECT_NEAR(e.i[1], is, 1e-12 * std::fabs(is) + 1e-18);
            EXPECT_NEAR(e.i[2], ip, 1e-12 * std::fabs(ip) + 1e-18);
            // And the tanh term does change the EL34's currents here.
            const Eval f = at(DEL34, v0, 350.0, v2);
            EXPECT_NE(f.i[2], e.i[2]);
        }
    }
}

// All nine Jacobian entries against central differences, for both knees and
// with and without the secondary term.
TEST(Pentode, JacobianMatchesFiniteDifferences) {
    b15::PentodeD variants[3] = {DEL34, DEL34, DEL34};
    variants[1].kneeExp = 1;
    variants[2].sA = 0.0;
    const char* names[3] = {"EL34", "EL34 exp knee", "EL34 sA=0"};
    int checked = 0;
    for (int vi = 0; vi < 3; ++vi) {
        const b15::PentodeD& d = variants[vi];
        for (double v0 : {-60.0, -42.0, -30.0, -18.0, -7.0, -1.0, 0.3, 2.0}) {
            for (double v1 : {0.5, 3.0, 60.0, 250.0, 400.0, 470.0}) {
                for (double v2 : {-5.0, 0.7, 6.0, 25.0, 50.0, 120.0, 300.0, 400.0, 650.0}) {
                    const double v[3] = {v0, v1, v2};
                    double i[3], J[9];
                    b15::pentodeD(d, v, i, J);
                    for (int c = 0; c < 3; ++c) {
                        double vp[3] = {v0, v1, v2}, vm[3] = {v0, v1, v2};
                        const double h = vextest::fdStep(v[c]);
                        vp[c] += h;
                        vm[c] -= h;
                        double ip[3], im[3], Jd[9];
                        b15::pentodeD(d, vp, ip, Jd);
                        b15::pentodeD(d, vm, im, Jd);
                        for (int r = 0; r < 3; ++r) {
                            const double n = (ip[r] - im[r]) / (2 * h);
                            EXPECT_TRUE(vextest::derivClose(J[r * 3 + c], n, 1e-12))
                                << names[vi] << " v=(" << v0 << "," << v1 << "," << v2 << ") J[" << r << "][" << c
                                << "] = " << J[r * 3 + c] << " vs " << n;
                            ++checked;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(checked, 3 * 8 * 6 * 9 * 9);
}

TEST(Pentode, Constants) {
    EXPECT_EQ(DEL34.mu, 12.5);
    EXPECT_EQ(DEL34.aP, 0.00034831999999999994);
    EXPECT_EQ(DEL34.mP, 1.1853654250061119);
    EXPECT_EQ(DEL34.mS, 1.2192711945050816);
    EXPECT_EQ(DEL34.kneeExp, 0);
    EXPECT_EQ(DEL34.mG, 0.882);
}

TEST(Pentode, GridCurrentScaledByMG) {
    const Eval e = at(DEL34, 1.0, 400, 300);
    double ig, dig;
    b15::gridCurrent(1.0, ig, dig);
    EXPECT_EQ(e.i[0], 0.882 * ig);
    EXPECT_EQ(e.J[0], 0.882 * dig);
    EXPECT_EQ(e.J[1], 0.0);
    EXPECT_EQ(e.J[2], 0.0);
}

// The tabulated law against the closed form over the valve's whole working
// range, octave edges of the screen voltage included, and the closed form
// itself beyond the tables (knee argument above 35, screen at 2 kV).
// Currents within 1e-8 relative (the softplus table's bound in the
// exponential tail, h^4/384 ex^4 = 9e-9 at 32 samples per unit), the
// Jacobian within 1e-6 of its row's largest entry (a Hermite cubic's slope
// is one order of the sample spacing less accurate than its value); both
// relative to at least 1 mA (1 mS), for the tail toward cut-off, where the
// softplus table keeps its absolute accuracy but not its relative one.
TEST(Pentode, TabulatedLawMatchesClosedForm) {
    constexpr double MILLI = 1e-3;
    const b15::PentodeTab tab = b15::makePentodeTab(DEL34);
    for (double v0 : {-80.0, -45.0, -30.0, -12.0, -3.0, 0.0, 1.5, 20.0}) {
        for (double v1 : {0.5, 1.0, 1.7, 2.0, 63.99, 64.0, 255.0, 395.0, 512.0, 1023.9, 2047.0, 2048.0, 3000.0}) {
            for (double v2 : {-5.0, 0.0, 3.0, 40.0, 250.0, 420.0, 800.0}) {
                const double v[3] = {v0, v1, v2};
                double it[3], Jt[9];
                b15::pentodeTab(DEL34, tab, v, it, Jt);
                const Eval c = at(DEL34, v0, v1, v2);
                for (int r = 0; r < 3; ++r) {
                    const double ei = std::fabs(it[r] - c.i[r]) / std::max(std::fabs(c.i[r]), MILLI);
                    EXPECT_LE(ei, 1e-8) << "v=(" << v0 << "," << v1 << "," << v2 << ") i[" << r << "]";
                    double rowScale = MILLI;
                    for (int k = 0; k < 3; ++k) rowScale = std::max(rowScale, std::fabs(c.J[r * 3 + k]));
                    for (int k = 0; k < 3; ++k) {
                        const double ej = std::fabs(Jt[r * 3 + k] - c.J[r * 3 + k]) / rowScale;
                        EXPECT_LE(ej, 1e-6) << "v=(" << v0 << "," << v1 << "," << v2 << ") J[" << r << "][" << k << "]";
                    }
                }
            }
        }
    }
    // Beyond the screen table the closed form runs, bit for bit.
    const double far[3] = {-20.0, 2500.0, 300.0};
    double it[3], Jt[9];
    b15::pentodeTab(DEL34, tab, far, it, Jt);
    const Eval c = at(DEL34, far[0], far[1], far[2]);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(it[r], c.i[r]);
}

}  // namespace
