#pragma once
// Steady-state sine measurement for the linear-path tests.
#include <cmath>

namespace lintest {

// Drives `step` (one sample in, one out) with a unit sine of frequency f
// (a multiple of 10 Hz, so that 0.1 s holds whole periods) for `settle`
// seconds, then returns the amplitude of the output's component at f,
// projected over 0.1 s.
template <class Step>
double sineGain(double fs, double f, Step&& step, double settle = 0.5) {
    const double w = 2.0 * 3.14159265358979323846 * f / fs;
    const long nSettle = std::lround(settle * fs);
    const long nMeasure = std::lround(0.1 * fs);
    for (long k = 0; k < nSettle; ++k) step(std::sin(w * k));
    double si = 0.0, co = 0.0;
    for (long k = nSettle; k < nSettle + nMeasure; ++k) {
        const double y = step(std::sin(w * k));
        si += y * std::sin(w * k);
        co += y * std::cos(w * k);
    }
    return 2.0 / nMeasure * std::hypot(si, co);
}

}  // namespace lintest
