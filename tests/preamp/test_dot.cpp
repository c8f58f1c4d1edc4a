// The short dot-product kernels of the per-sample path: the two-row and the
// matrix forms must give exactly the bits of the one-row dot product, for
// run-time and compile-time lengths, so that speeding up a matrix product
// never changes the sound.
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "preamp/dot.h"

namespace {

// Values spread over many magnitudes and both signs, so that a different
// order of the additions would round differently.
std::vector<double> spread(int n, double seed) {
    std::vector<double> v(size_t(n) + 1);
    for (int k = 0; k <= n; ++k) v[k] = std::sin(seed * (k + 1)) * std::pow(10.0, (k * 7 % 11) - 5);
    return v;
}

TEST(Dot, MatVecIsBitIdenticalToDotPerRow) {
    for (int n = 0; n <= 27; ++n) {
        for (int rows = 0; rows <= 7; ++rows) {
            const int stride = n + 3;
            const std::vector<double> A = spread(rows * stride, 0.77);
            const std::vector<double> b = spread(n, 1.31);
            std::vector<double> y(size_t(rows) + 1, -1.0);
            vex::matVec(A.data(), stride, rows, b.data(), n, y.data());
            for (int r = 0; r < rows; ++r)
                EXPECT_EQ(y[r], vex::dot(A.data() + r * stride, b.data(), n)) << "n " << n << " row " << r;
            EXPECT_EQ(y[rows], -1.0) << "wrote past the last row";
        }
    }
}

TEST(Dot, CompileTimeLengthGivesTheSameBits) {
    const std::vector<double> A = spread(7 * 24, 0.41);
    const std::vector<double> b = spread(24, 2.3);
    double fixed[7], runtime[7];
    vex::matVec(A.data(), std::integral_constant<int, 24>{}, std::integral_constant<int, 7>{}, b.data(),
                std::integral_constant<int, 17>{}, fixed);
    vex::matVec(A.data(), 24, 7, b.data(), 17, runtime);
    for (int r = 0; r < 7; ++r) EXPECT_EQ(fixed[r], runtime[r]) << r;
    double two[2];
    vex::dot2(A.data(), A.data() + 24, b.data(), 23, two);
    EXPECT_EQ(two[0], vex::dot(A.data(), b.data(), 23));
    EXPECT_EQ(two[1], vex::dot(A.data() + 24, b.data(), 23));
}

}  // namespace
