#pragma once
// Finite-difference helpers shared by the valve tests.
#include <cmath>

namespace vextest {

// Central difference step for a voltage v.
inline double fdStep(double v) { return 1e-6 * (1.0 + std::fabs(v)); }

// Tolerance for comparing an analytic derivative `a` with a central
// difference `n`: relative 1e-5 of the larger, plus an absolute floor `abs`.
inline bool derivClose(double a, double n, double abs) {
    return std::fabs(a - n) <= 1e-5 * std::fmax(std::fabs(a), std::fabs(n)) + abs;
}

}  // namespace vextest
