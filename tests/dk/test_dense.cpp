// Dense linear algebra.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dk/dense.h"

namespace {

// The zero in column 0 forces a row exchange; piv[k] is the row swapped into position k, so the
// last row records itself as 1. The solve then swaps b and gives x = (3, 2).
TEST(Dense, PivotExchange) {
    double A[4] = {0, 1, 1, 0};
    int piv[2] = {-1, -1};
    ASSERT_TRUE(dk::luAny(2, A, piv));
    EXPECT_EQ(piv[0], 1);
    EXPECT_EQ(piv[1], 1);
    double b[2] = {2, 3};
    dk::lusAny(2, A, piv, b);
    EXPECT_EQ(b[0], 3.0);
    EXPECT_EQ(b[1], 2.0);
}

TEST(Dense, SingularAndThreshold) {
    double A[4] = {1, 2, 2, 4};
    int piv[2];
    // A rank-1 matrix fails.
    EXPECT_FALSE(dk::luAny(2, A, piv));
    double a1[1] = {1e-301};
    // Pivots of magnitude 1e-301 are rejected and 1e-299 accepted, so the cut lies between them.
    EXPECT_FALSE(dk::luAny(1, a1, piv));
    double a2[1] = {1e-299};
    EXPECT_TRUE(dk::luAny(1, a2, piv));
    double a3[1] = {std::nan("")};
    // A NaN pivot fails, on its own or in a larger matrix.
    EXPECT_FALSE(dk::luAny(1, a3, piv));
    double a4[4] = {std::nan(""), 1, 1, 1};
    EXPECT_FALSE(dk::luAny(2, a4, piv));
    // n <= 0 touches nothing
    EXPECT_TRUE(dk::luAny(0, nullptr, nullptr));
    dk::lusAny(0, nullptr, nullptr, nullptr);
}

TEST(Dense, FirstOfEqualPivotsWins) {
    // |-2| == |2|: row 0 stays (no exchange)
    double A[4] = {-2, 1, 2, 3};
    int piv[2];
    ASSERT_TRUE(dk::luAny(2, A, piv));
    EXPECT_EQ(piv[0], 0);
    // equal candidates below the diagonal: the upper one (row 1) is taken
    double B[9] = {1, 0, 0, 3, 1, 0, -3, 0, 1};
    int pv[3];
    ASSERT_TRUE(dk::luAny(3, B, pv));
    EXPECT_EQ(pv[0], 1);
}

TEST(Dense, Invert) {
    dk::Mat m{2, 2, {2, 0, 0, 4}};
    ASSERT_TRUE(dk::invert(m));
    EXPECT_EQ(m.d, (std::vector<double>{0.5, 0, 0, 0.25}));
    dk::Mat z{2, 2, {0, 0, 0, 0}};
    EXPECT_FALSE(dk::invert(z));
    // A zero-row matrix inverts to 0×0 and reports success; negative sizes stay unchanged and also
    // succeed.
    dk::Mat e{0, 5, {}};
    EXPECT_TRUE(dk::invert(e));
    EXPECT_EQ(e.rows, 0);
    EXPECT_EQ(e.cols, 0);
    dk::Mat neg{-1, -1, {}};
    EXPECT_TRUE(dk::invert(neg));
    EXPECT_EQ(neg.rows, -1);
    EXPECT_EQ(neg.cols, -1);
    // a full matrix times its inverse is the identity
    dk::Mat a{3, 3, {4, 1, 2, 0, 3, 1, 1, 2, 5}};
    dk::Mat inv = a;
    ASSERT_TRUE(dk::invert(inv));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a.at(r, k) * inv.at(k, c);
            EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-14);
        }
}

// Random diagonally dominant systems against the known solution.
double solveRandom(int n, unsigned seed) {
    // Adding ±n/2 to each diagonal entry makes A diagonally dominant; b = A x. Returns the worst
    // error relative to the largest |x|, or 1e300 if factorization fails.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    std::vector<double> A(static_cast<std::size_t>(n) * n), x(n), b(n, 0.0);
    for (auto& a : A) a = U(rng);
    for (int k = 0; k < n; ++k) A[k * n + k] += (U(rng) > 0 ? 1 : -1) * 0.5 * n;
    for (auto& v : x) v = U(rng);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) b[r] += A[r * n + c] * x[c];
    std::vector<int> piv(n);
    if (!dk::luAny(n, A.data(), piv.data())) return 1e300;
    dk::lusAny(n, A.data(), piv.data(), b.data());
    double err = 0, ref = 0;
    for (int k = 0; k < n; ++k) {
        err = std::max(err, std::fabs(b[k] - x[k]));
        ref = std::max(ref, std::fabs(x[k]));
    }
    return err / ref;
}

TEST(Dense, RandomSystemsAllSizes) {
    // The sizes straddle 16 and 32 to cover the fixed-size limits and the general loop.
    for (int n : {1, 2, 3, 5, 8, 11, 16, 17, 31, 32, 33, 40, 64})
        for (unsigned seed = 1; seed <= 3; ++seed) EXPECT_LT(solveRandom(n, seed * 101 + n), 1e-9) << "n=" << n;
}

TEST(Dense, Fixed32AndGeneral40) {
    EXPECT_LT(solveRandom(32, 7), 1e-9);
    EXPECT_LT(solveRandom(40, 9), 1e-9);
}

// The fixed-size instances do the same arithmetic in the same order as the
// general loop: results are bit-identical, also with pivoting and zeros.
TEST(Dense, FixedEqualsGeneralBitForBit) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    for (int n = 1; n <= 32; ++n) {
        std::vector<double> A(static_cast<std::size_t>(n) * n);
        // About 15% of the entries are zeroed (U > 0.7), and the diagonal is raised by 0.1.
        // Singularity is still possible, so only agreement of ok1 and ok2 is required.
        for (auto& a : A) a = U(rng) > 0.7 ? 0.0 : U(rng);
        for (int k = 0; k < n; ++k) A[k * n + k] += 0.1;
        std::vector<double> B = A, b1(n), b2;
        for (auto& v : b1) v = U(rng);
        b2 = b1;
        std::vector<int> p1(n), p2(n);
        const bool ok1 = dk::luAny(n, A.data(), p1.data());
        const bool ok2 = dk::luGeneral(n, B.data(), p2.data());
        ASSERT_EQ(ok1, ok2) << n;
        if (!ok1) continue;
        EXPECT_EQ(A, B) << n;
        EXPECT_EQ(p1, p2) << n;
        dk::lusAny(n, A.data(), p1.data(), b1.data());
        dk::lusGeneral(n, B.data(), p2.data(), b2.data());
        EXPECT_EQ(b1, b2) << n;
    }
}

}  // namespace
