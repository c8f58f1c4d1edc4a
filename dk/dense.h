#pragma once
// Dense linear algebra of the circuit kernel.
//
// luAny / lusAny are an in-place LU factorisation with partial pivoting and
// its solve. The runtime solver calls them on the per-sample audio
// path for every Newton iteration of every group of nonlinear ports, so they
// are specialised by size: every n from 1 to 32 has its own instance
// generated at compile time (luFixed<N>, lusFixed<N>) from the same source
// text as the general loop (dk/dense_core.inc), so the arithmetic and its order
// are the same and the results bit-identical (tested). With a compile-time n
// the compiler can unroll completely and drop the loop bookkeeping; the solve
// also accumulates its back-substitution sums column by column, which keeps
// two products per row on the critical path. Sizes above 32
// run the general loop. Neither routine allocates.
//
// Square matrices are n*n doubles, row-major. piv[k] is the row exchanged
// with row k at elimination step k. The singularity threshold is 1e-300.
#include <cmath>
#include <type_traits>
#include <utility>

#include "dk/net.h"
#include "dk/simd.h"

namespace dk {

// Factors A in place (unit lower L below the diagonal, U above it and the
// reciprocals of U's diagonal on it, of the row-permuted matrix) and fills
// piv. False when a pivot is below 1e-300
// (or NaN). n <= 0: true, nothing touched.
bool luAny(int n, double* A, int* piv);

// Solves A x = b in place with a factorisation from luAny. n <= 0: nothing.
void lusAny(int n, const double* LU, const int* piv, double* b);

// Replaces a square matrix by its inverse (Gauss-Jordan, partial pivoting).
// False when singular (contents of m then unspecified). rows <= 0: true, m
// becomes an empty rows x rows matrix. Allocates one n*n work matrix.
bool invert(Mat& m);
// The same with a caller-kept work matrix: allocation-free once the work
// matrix has held n*n entries.
bool invertWith(Mat& m, Mat& work);

// The general loop (luAny / lusAny use it above 32).
bool luGeneral(int n, double* A, int* piv);
void lusGeneral(int n, const double* LU, const int* piv, double* b);

inline constexpr double kSingular = 1e-300;

// ---------------------------------------------------------------------------
// Shared elimination code.

#define DK_UNROLL
#define DK_STEP_NAME luStep
#define DK_LU_NAME luCore
#define DK_LUS_NAME lusCore
#include "dk/dense_core.inc"
#undef DK_UNROLL
#undef DK_STEP_NAME
#undef DK_LU_NAME
#undef DK_LUS_NAME

#define DK_UNROLL _Pragma("GCC unroll 32")
#define DK_STEP_NAME luStepUnrolled
#define DK_LU_NAME luCoreUnrolled
#define DK_LUS_NAME lusCoreUnrolled
#include "dk/dense_core.inc"
#undef DK_UNROLL
#undef DK_STEP_NAME
#undef DK_LU_NAME
#undef DK_LUS_NAME

// The elimination steps of a fixed size one after another, each with its
// compile-time k, the loops inside a step left rolled.
template <int N, class Wide, int... K>
inline bool luSteps(double* __restrict A, int* __restrict piv, std::integer_sequence<int, K...>) {
    return (luStep<std::integral_constant<int, N>, std::integral_constant<int, K>, Wide>({}, {}, A, piv) && ...);
}

// Fixed-size instances (1 <= N <= 32). Complete unrolling pays for the solve
// at every size; for the factorisation only at the smallest sizes (measured
// inside Runner::step on the power-amplifier-shaped circuit, the unrolled
// 11 x 11 factorisation was 7 percent slower per step than the rolled loop
// with a compile-time trip count). Up to 16 the steps are laid out one by
// one with their compile-time k, so the row updates (two entries per SSE2
// register) have known lengths: about half the instructions of the rolled
// scalar loop per 11 x 11 factorisation inside the power amplifier's step,
// counted with callgrind.
template <int N>
inline bool luFixed(double* A, int* piv) {
    static_assert(N >= 1 && N <= 32);
    if constexpr (N <= 4)
        return luCoreUnrolled(std::integral_constant<int, N>{}, A, piv);
    else if constexpr (N <= 16)
        return luSteps<N, V2>(A, piv, std::make_integer_sequence<int, N>{});
    else
        return luCore(std::integral_constant<int, N>{}, A, piv);
}
// The laid-out steps with four entries per register, for AVX (8 <= N <= 16).
template <int N>
[[gnu::target("avx")]] bool luFixedAvx(double* A, int* piv) {
    static_assert(N >= 8 && N <= 16);
    return luSteps<N, V4>(A, piv, std::make_integer_sequence<int, N>{});
}
template <int N>
inline void lusFixed(const double* LU, const int* piv, double* b) {
    static_assert(N >= 1 && N <= 32);
    lusCoreUnrolled(std::integral_constant<int, N>{}, LU, piv, b);
}

}  // namespace dk
