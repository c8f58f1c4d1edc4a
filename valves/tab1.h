#pragma once
// b15::Tab1, a uniformly sampled function with stored derivative,
// read by cubic Hermite interpolation.
//
// Why a table: the Dempwolf law (exponent 1.26) and the grid-current law
// (exponent 1.314) run several times per valve per sample inside Newton
// iterations; the table replaces exp, log1p and pow by one C1-continuous cubic
// (32 samples per unit, interpolation error far below 1e-8 relative).
#include <vector>

namespace b15 {

struct Tab1 {
    double x0 = 0.0;         // abscissa of the first sample
    double k = 1.0;          // samples per unit of abscissa
    int len = 0;             // number of samples (>= 2 once built)
    std::vector<double> y;   // sampled function values
    std::vector<double> dy;  // sampled derivatives (per unit of abscissa)

    // The Hermite cubic of segment j (samples j and j + 1) in powers of the
    // local coordinate t = u - j: c[0] + c[1] t + c[2] t^2 + c[3] t^3. One
    // lookup reads one aligned 32-byte block (one cache line) instead of
    // four samples from two arrays, and the value and derivative are short
    // polynomials in t instead of the four basis functions.
    struct alignas(32) Segment {
        double c[4];
    };
    std::vector<Segment> seg;  // len - 1 segments

    // Cubic Hermite interpolation: value and derivative at x. Outside the
    // sampled range the end segment's cubic is extrapolated.
    inline void eval(double x, double& value, double& deriv) const { lookup(seg.data(), x0, k, len, x, value, deriv); }

    // The same on the segments of a table whose geometry (first abscissa,
    // samples per unit, number of samples) the caller passes: a caller that
    // knows it as constants saves the loads and the conversions.
    static inline void lookup(const Segment* seg, double x0, double k, int len, double x, double& value,
                              double& deriv);
};

// Samples per unit of abscissa of every table makeSoftplusPowTable builds.
inline constexpr double TAB_PER_UNIT = 32.0;

// Samples f(x) = s(x)^e, s = softplus, at x_j = j / 32 + x0 (j = 0 .. len-1),
// with derivative e * s^(e-1) * sigma(x), and the segments' cubics.
Tab1 makeSoftplusPowTable(double e, double x0, int len);

// Samples f(x) = 1 + tanh(x) with derivative 1 - tanh(x)^2 at
// x_j = j / k + x0 (j = 0 .. len-1), and the segments' cubics.
Tab1 makeOnePlusTanhTable(double x0, double k, int len);

inline void Tab1::lookup(const Segment* seg, double x0, double k, int len, double x, double& value,
                          double& deriv) {
    const double u = (x - x0) * k;
    // Truncate toward zero, clamped to [0, len-2]; compared in double first
    // so that huge or NaN arguments never reach the int conversion.
    int i;
    const double top = double(len - 2);
    if (!(u > 0.0)) i = 0;
    else if (u >= top) i = len - 2;
    else i = int(u);
    const double t = u - double(i);
    const double* c = seg[i].c;
    const double t2 = t * t;
    value = (c[0] + c[1] * t) + t2 * (c[2] + c[3] * t);
    deriv = (c[1] + t * (2.0 * c[2] + 3.0 * c[3] * t)) * k;
}

}  // namespace b15
