/*
 * Designs the low-pass prototype shared by decimation and interpolation and splits it into
 * polyphase branches. polyphase expects h from designResampler with the same os, so it fills every
 * one of the os x 32 entries except the last tap of the last phase, whose index 32 os - 1 is one
 * past the end and stays 0.
 */
#include "core/oversampling.h"

#include <cmath>

namespace vex {

std::vector<double> designResampler(int os) {
    const int nTaps = 32 * os - 1;
    const double c = (nTaps - 1) / 2.0;
    const double fc = 0.458 / os;
    const double pi = 3.14159265358979323846;
    std::vector<double> h(nTaps);
    double sum = 0;
    for (int n = 0; n < nTaps; ++n) {
        const double w = 0.42 - 0.5 * std::cos(2 * pi * n / (nTaps - 1)) + 0.08 * std::cos(4 * pi * n / (nTaps - 1));
        const double t = n - c;
        // At the centre tap t = 0 the limit 2 fc replaces sin/(pi t) to avoid 0/0; for os = 2:
        // nTaps = 63, c = 31, fc = 0.229.
        h[n] = t == 0 ? 2 * fc * w : w * std::sin(2 * pi * fc * t) / (pi * t);
        sum += h[n];
    }
    for (double& v : h) v /= sum;
    return h;
}

std::vector<double> polyphase(const std::vector<double>& h, int os) {
    const int n = int(h.size());
    std::vector<double> poly(size_t(os) * 32, 0.0);
    for (int k = 0; k < os; ++k)
        for (int j = 0; j < 32; ++j)
            if (k + j * os < n) poly[k * 32 + j] = h[k + j * os];
    return poly;
}

}  // namespace vex
