#pragma once
// The whole preamp as one linear, single-input discrete-time system. Its
// states z are the trapezoidal history currents of the capacitors: with the
// input u, the capacitor voltages are vc = A z + b u and the output is
// y = c.z + d u; after each sample z = g2 vc - z.
#include <vector>

namespace vex {

struct LinSys {
    int n = 0;                   // number of capacitors (states)
    std::vector<double> A;       // n x n, row-major: capacitor voltages per unit history current
    std::vector<double> b;       // n: capacitor voltages per volt of input
    std::vector<double> g2;      // n: 4 C fs, the history gain of each capacitor
    std::vector<double> c;       // n: output per unit history current
    double d = 0.0;              // output per volt of input
    std::vector<double> mc;      // one row of n per monitor, row-major
    std::vector<double> md;      // one value per monitor
};

}  // namespace vex
