#pragma once
// Dot product with four independent partial sums. The per-sample matrix
// products of the preamp (capacitor voltages, open-circuit probe voltages,
// resampling filters) are short dot products; one running sum would make
// every addition wait for the one before (a 4-cycle latency chain), while
// four sums keep the floating-point units busy.
namespace vex {

inline double dot(const double* a, const double* b, int n) {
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

}  // namespace vex
