// The output pentodes side by side (valves/pentode_pair.h) against the
// scalar tabulated law, and the secondary term's table against its closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "valves/pentode_pair.h"

namespace {

using tpa::DEL34;

const b15::PentodeTab& tab() {
    static const b15::PentodeTab t = b15::makePentodeTab(DEL34);
    return t;
}

// The scalar law with the mismatch scale, as the power amplifier's device
// function applies it.
void scalarLaw(const double v[3], double scale, double i[3], double J[9]) {
    b15::pentodeTab(DEL34, tab(), v, i, J);
    for (int k = 1; k < 3; ++k) {
        i[k] *= scale;
        for (int c = 0; c < 3; ++c) J[k * 3 + c] *= scale;
    }
}

// Every lane of the pair equals the scalar law bit for bit, whatever the
// other lane does: conducting, cut off (a knee argument below -40), screen
// below its 1 V clamp, plate at or below 0, grid positive, and outside the
// tables (a screen at 2.5 kV sends the pair through the scalar law).
TEST(PentodePair, EachLaneIsTheScalarLawBitForBit) {
    const std::vector<double> grid = {-120.0, -45.0, -36.0, -12.0, 0.0, 2.5, 6.0};
    const std::vector<double> screen = {0.5, 1.0, 60.0, 395.0, 450.0, 2500.0};
    const std::vector<double> plate = {-20.0, 0.0, 3.0, 120.0, 400.0, 850.0};
    std::vector<std::array<double, 3>> points;
    for (double g : grid)
        for (double s : screen)
            for (double p : plate) points.push_back({g, s, p});
    const dk::V2 scale = {1.04, 0.96};
    int compared = 0;
    for (std::size_t a = 0; a < points.size(); a += 7)
        for (std::size_t b = 0; b < points.size(); b += 5) {
            const double* va = points[a].data();
            const double* vb = points[b].data();
            double ia[3], ib[3], J[b15::PAIR_JACOBIAN];
            b15::pentodePair(DEL34, tab(), va, vb, scale, ia, ib, J);
            const double* vs[2] = {va, vb};
            const double* is[2] = {ia, ib};
            for (int k = 0; k < 2; ++k) {
                double i[3], Js[9];
                scalarLaw(vs[k], scale[k], i, Js);
                const double pair[9] = {J[b15::PAIR_GG + k], 0.0, 0.0,
                                        J[b15::PAIR_S0 + k], J[b15::PAIR_S1 + k], J[b15::PAIR_S2 + k],
                                        J[b15::PAIR_P0 + k], J[b15::PAIR_P1 + k], J[b15::PAIR_P2 + k]};
                for (int r = 0; r < 3; ++r) EXPECT_EQ(is[k][r], i[r]) << "lane " << k << " point " << (k ? b : a);
                for (int e = 0; e < 9; ++e) EXPECT_EQ(pair[e], Js[e]) << "lane " << k << " entry " << e;
                ++compared;
            }
        }
    EXPECT_GT(compared, 1000);
}

// 1 + tanh(z) and 1 - tanh(z)^2 from the table against the closed form,
// over the table and beyond it (where the ends hold): the value within 1e-9
// absolute, the slope (a Hermite cubic's derivative, one order of the
// sample spacing less accurate) within 2e-7.
TEST(PentodePair, SecondaryTableMatchesTanh) {
    double worstValue = 0.0, worstSlope = 0.0;
    for (double z = -30.0; z <= 30.0; z += 0.000937) {
        double p, m, pt, mt;
        b15::tanhTerms(z, p, m);
        b15::secondaryTab(tab(), z, pt, mt);
        worstValue = std::max(worstValue, std::fabs(pt - p));
        worstSlope = std::max(worstSlope, std::fabs(mt - m));
    }
    EXPECT_LE(worstValue, 1e-9);
    EXPECT_LE(worstSlope, 2e-7);
    double p, m;
    b15::secondaryTab(tab(), std::nan(""), p, m);
    EXPECT_TRUE(std::isnan(p) && std::isnan(m));
}

}  // namespace
