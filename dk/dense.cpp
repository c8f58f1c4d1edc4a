/*
 * Routes dense LU factorisation and solve by size to the fixed-size instances from dk/dense.h, and
 * inverts square matrices by Gauss-Jordan elimination. Compile-time tables of function pointers
 * map n to its instance. For 8 <= n <= 16 a processor-selected version picks the AVX laid-out
 * steps where available. Sizes above 32 go to the general loop, whose solve keeps the summation
 * order of the fixed-size instances.
 */
#include "dk/dense.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "dk/multiversion.h"

namespace dk {

namespace {

using LuFn = bool (*)(double*, int*);
using LusFn = void (*)(const double*, const int*, double*);

// Expands I = 0..31 into &luFixed<1> .. &luFixed<32>, so entry n - 1 holds size n.
template <int... I>
constexpr std::array<LuFn, sizeof...(I)> makeLu(std::integer_sequence<int, I...>) {
    return {&luFixed<I + 1>...};
}
template <int... I>
constexpr std::array<LusFn, sizeof...(I)> makeLus(std::integer_sequence<int, I...>) {
    return {&lusFixed<I + 1>...};
}

// Fixed-size instances for n = 1 .. 32, indexed by n - 1.
constexpr auto kLu = makeLu(std::make_integer_sequence<int, 32>{});
constexpr auto kLus = makeLus(std::make_integer_sequence<int, 32>{});

#if VEX_AVX_VERSIONS
template <int... I>
constexpr std::array<LuFn, sizeof...(I)> makeLuAvx(std::integer_sequence<int, I...>) {
    // I = 0..8 gives luFixedAvx<8> .. luFixedAvx<16>, so kLuAvx[n - 8] covers exactly 8 <= n <=
    // 16.
    return {&luFixedAvx<I + 8>...};
}
constexpr auto kLuAvx = makeLuAvx(std::make_integer_sequence<int, 9>{});
#endif

// 8 <= n <= 16: the laid-out steps, whose row updates are long enough for
// four entries per register to pay where the processor has AVX.
[[gnu::target("default")]] bool luLaidOut(int n, double* A, int* piv) { return kLu[n - 1](A, piv); }
#if VEX_AVX_VERSIONS
[[gnu::target("avx")]] bool luLaidOut(int n, double* A, int* piv) { return kLuAvx[n - 8](A, piv); }
#endif

}  // namespace

bool luGeneral(int n, double* A, int* piv) { return luCore(n, A, piv); }

void lusGeneral(int n, const double* LU, const int* piv, double* b) {
    // With n <= 0, piv and b are never read.
    if (n <= 0) return;
    // 1. permutation (unconditional exchanges, as in the fixed-size instances)
    for (int k = 0; k < n; ++k) std::swap(b[k], b[piv[k]]);
    // 2. forward substitution with the unit lower factor
    for (int k = 0; k < n - 1; ++k) {
        const double bk = b[k];
        for (int r = k + 1; r < n; ++r) b[r] -= LU[r * n + k] * bk;
    }
    // 3. back substitution, each sum over j > k taken in descending j as in
    // the fixed-size instances (dk/dense_core.inc)
    for (int k = n - 1; k >= 0; --k) {
        const double* row = LU + static_cast<std::size_t>(k) * n;
        double s = 0.0;
        for (int j = n - 1; j > k; --j) s += row[j] * b[j];
        // The diagonal of the factor holds the reciprocals of U's diagonal, so this multiplies
        // instead of dividing.
        b[k] = (b[k] - s) * row[k];
    }
}

bool luAny(int n, double* A, int* piv) {
    if (n <= 0) return true;
    // This range is tested first so that sizes 8 to 16 reach the version chosen for the processor.
    // Other sizes up to 32 use the baseline table.
    if (n >= 8 && n <= 16) return luLaidOut(n, A, piv);
    if (n <= 32) return kLu[n - 1](A, piv);
    return luGeneral(n, A, piv);
}

void lusAny(int n, const double* LU, const int* piv, double* b) {
    if (n <= 0) return;
    if (n <= 32) {
        kLus[n - 1](LU, piv, b);
        return;
    }
    lusGeneral(n, LU, piv, b);
}

bool invert(Mat& m) {
    Mat work;
    return invertWith(m, work);
}

bool invertWith(Mat& m, Mat& work) {
    const int n = m.rows;
    if (n <= 0) {
        m.rows = n;
        m.cols = n;
        m.d.clear();
        return true;
    }
    double* a = m.d.data();
    work.rows = n;
    work.cols = n;
    // The work matrix starts as the identity, and every row operation on a is repeated on it. Once
    // a has been reduced to I, the work matrix holds the inverse.
    work.d.assign(static_cast<std::size_t>(n) * n, 0.0);
    double* e = work.d.data();
    for (int k = 0; k < n; ++k) e[static_cast<std::size_t>(k) * n + k] = 1.0;
    for (int j = 0; j < n; ++j) {
        int p = j;
        double best = std::fabs(a[j * n + j]);
        for (int r = j + 1; r < n; ++r) {
            const double v = std::fabs(a[r * n + j]);
            if (v > best) {
                best = v;
                p = r;
            }
        }
        // Written negated so that a NaN pivot also fails. On that early return, m is left partly
        // reduced.
        if (!(best >= kSingular)) return false;
        if (p != j) {
            for (int c = 0; c < n; ++c) {
                std::swap(a[j * n + c], a[p * n + c]);
                std::swap(e[j * n + c], e[p * n + c]);
            }
        }
        const double s = 1.0 / a[j * n + j];
        for (int c = 0; c < n; ++c) {
            a[j * n + c] *= s;
            e[j * n + c] *= s;
        }
        for (int l = 0; l < n; ++l) {
            if (l == j) continue;
            const double f = a[l * n + j];
            // Skipping zero factors saves a row pass. A NaN factor is not equal to zero, so it
            // still spreads.
            if (f == 0.0) continue;  // NaN counts as nonzero
            for (int c = 0; c < n; ++c) {
                a[l * n + c] -= f * a[j * n + c];
                e[l * n + c] -= f * e[j * n + c];
            }
        }
    }
    // Copying instead of swapping keeps each matrix's own storage, so a reused work matrix needs
    // no new allocation.
    std::copy(work.d.begin(), work.d.end(), m.d.begin());  // both buffers stay where they are
    m.cols = n;
    return true;
}

}  // namespace dk
