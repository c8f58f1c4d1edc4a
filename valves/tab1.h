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
    // Implementation addition: dy[j] / k, the quotients eval needs, divided
    // once when the table is built instead of twice per lookup (the same
    // doubles, so the same results).
    std::vector<double> dyk;

    // Cubic Hermite interpolation: value and derivative at x. Outside the
    // sampled range the end segment's cubic is extrapolated.
    inline void eval(double x, double& value, double& deriv) const;
};

// Samples f(x) = s(x)^e, s = softplus, at x_j = j / 32 + x0 (j = 0 .. len-1),
// with derivative e * s^(e-1) * sigma(x) (and its quotients dyk).
Tab1 makeSoftplusPowTable(double e, double x0, int len);

inline void Tab1::eval(double x, double& value, double& deriv) const {
    const double u = (x - x0) * k;
    // Truncate toward zero, clamped to [0, len-2]; compared in double first
    // so that huge or NaN arguments never reach the int conversion.
    int i;
    const double top = double(len - 2);
    if (!(u > 0.0)) i = 0;
    else if (u >= top) i = len - 2;
    else i = int(u);
    const double t = u - double(i);
    const double t2 = t * t, t3 = t2 * t;
    const double y0 = y[i], y1 = y[i + 1];
    const double d0 = dyk[i], d1 = dyk[i + 1];
    value = (2.0 * t3 - 3.0 * t2 + 1.0) * y0 + (t3 - 2.0 * t2 + t) * d0 + (3.0 * t2 - 2.0 * t3) * y1 + (t3 - t2) * d1;
    deriv = ((6.0 * t2 - 6.0 * t) * (y0 - y1) + d0 * (3.0 * t2 - 4.0 * t + 1.0) + d1 * (3.0 * t2 - 2.0 * t)) * k;
}

}  // namespace b15
