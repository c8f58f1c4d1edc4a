#pragma once
// Dot product with four independent partial sums. The per-sample matrix
// products of the preamp (capacitor voltages, open-circuit probe voltages,
// resampling filters) are short dot products; one running sum would make
// every addition wait for the one before (a 4-cycle latency chain), while
// four sums keep the floating-point units busy.
//
// Every length is an int or a std::integral_constant: with a compile-time
// length the loops unroll completely and the remainder loop disappears.
#include "dk/simd.h"

namespace vex {

template <class NT>
inline double dot(const double* a, const double* b, NT nt) {
    const int n = nt;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    for (; k < n; ++k) s0 += a[k] * b[k];
    return (s0 + s1) + (s2 + s3);
}

// dot() of R rows with the same vector, bit-identical row by row: the rows
// share the loads of b and give the processor 2 R independent chains. The
// compiler does not find this form by itself (it reshuffles the lanes).
// Lane k of a running sum holds exactly the partial sum s_k of dot(), so
// the arithmetic and its order are those of the scalar code.
template <int R, class NT>
inline void dotRows(const double* const* a, const double* b, NT nt, double* out) {
    using dk::loadV2;
    const int n = nt;
    dk::V2 lo[R], hi[R];  // lanes s0 s1 and s2 s3 of each row's dot()
    for (int r = 0; r < R; ++r) lo[r] = hi[r] = dk::V2{0, 0};
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const dk::V2 b01 = loadV2(b + k), b23 = loadV2(b + k + 2);
        for (int r = 0; r < R; ++r) {
            lo[r] += loadV2(a[r] + k) * b01;
            hi[r] += loadV2(a[r] + k + 2) * b23;
        }
    }
    for (int r = 0; r < R; ++r) {
        double s0 = lo[r][0];
        for (int j = k; j < n; ++j) s0 += a[r][j] * b[j];
        out[r] = (s0 + lo[r][1]) + (hi[r][0] + hi[r][1]);
    }
}

template <class NT>
inline void dot2(const double* a, const double* c, const double* b, NT nt, double out[2]) {
    const double* rows[2] = {a, c};
    dotRows<2>(rows, b, nt, out);
}

// y[r] = dot(A + r * stride, b, n) for the first `rows` rows of a row-major
// matrix, four rows at a time (that many chains fill the floating-point
// units; more would run out of registers).
template <class ST, class RT, class NT>
inline void matVec(const double* A, ST stride, RT nRows, const double* b, NT n, double* y) {
    const int rows = nRows;
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
        const double* four[4] = {A + r * stride, A + (r + 1) * stride, A + (r + 2) * stride, A + (r + 3) * stride};
        dotRows<4>(four, b, n, y + r);
    }
    if (r + 2 <= rows) {
        dot2(A + r * stride, A + (r + 1) * stride, b, n, y + r);
        r += 2;
    }
    if (r < rows) {
        const double* one[1] = {A + r * stride};
        dotRows<1>(one, b, n, y + r);
    }
}

}  // namespace vex
