#pragma once
// Resampling filters of the oversampled nonlinear core: one Blackman-windowed
// sinc of 32 os - 1 taps serves both as the decimator and, split into os
// polyphase branches of 32 taps, as the interpolator. Each branch reads the
// last 32 base-rate samples, so interpolation costs 32 multiplies per
// oversampled sample instead of filtering a zero-stuffed signal.
#include <vector>

namespace vex {

// The low-pass prototype for factor os (2 or 4): nTaps = 32 os - 1, cut-off
// 0.458 / os cycles per oversampled sample, normalised to unit DC gain.
std::vector<double> designResampler(int os);

// Polyphase split of h: os phases x 32 taps, phase k tap j = h[k + j os]
// (0 beyond the end).
std::vector<double> polyphase(const std::vector<double>& h, int os);

}  // namespace vex
