// The resampling prototype: unit DC gain, flat passband, deep stopband, and
// a polyphase split that reproduces the zero-stuffed interpolator exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "core/oversampling.h"

namespace {

const double kPi = 3.14159265358979323846;

// Magnitude in dB at f cycles per oversampled sample.
double gainDb(const std::vector<double>& h, double f) {
    std::complex<double> H = 0;
    for (size_t n = 0; n < h.size(); ++n) H += h[n] * std::polar(1.0, -2 * kPi * f * double(n));
    return 20 * std::log10(std::abs(H));
}

class Resampler : public ::testing::TestWithParam<int> {};

TEST_P(Resampler, UnitDcGainAndLength) {
    const int os = GetParam();
    const auto h = vex::designResampler(os);
    ASSERT_EQ(int(h.size()), 32 * os - 1);
    double sum = 0;
    for (double v : h) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-14);
    for (size_t n = 0; n < h.size(); ++n) EXPECT_NEAR(h[n], h[h.size() - 1 - n], 1e-15) << "linear phase, tap " << n;
}

// Frequencies below in units of the base sample rate. The Blackman design
// with 32 taps per phase keeps 0.1 dB up to 0.38 fs (18.2 kHz at 48 kHz);
// at 0.45 fs it is already 4.4 dB down, at the base Nyquist 22 dB.
TEST_P(Resampler, FlatPassbandDeepStopband) {
    const int os = GetParam();
    const auto h = vex::designResampler(os);
    for (double fb = 0; fb <= 0.38; fb += 0.005) EXPECT_NEAR(gainDb(h, fb / os), 0.0, 0.1) << "passband " << fb;
    EXPECT_LT(gainDb(h, 0.5 / os), -20.0);
    for (double fb = 0.55; fb <= os / 2.0; fb += 0.01) EXPECT_LT(gainDb(h, fb / os), -75.0) << "stopband " << fb;
}

// Interpolating by the polyphase branches equals filtering the zero-stuffed
// signal (times os) with the prototype.
TEST_P(Resampler, PolyphaseEqualsZeroStuffedFilter) {
    const int os = GetParam();
    const auto h = vex::designResampler(os);
    const auto poly = vex::polyphase(h, os);
    ASSERT_EQ(int(poly.size()), 32 * os);
    std::vector<double> x(200);
    for (size_t n = 0; n < x.size(); ++n) x[n] = std::sin(0.3 * double(n)) + 0.2 * std::cos(1.1 * double(n));
    for (int n = 40; n < 200; ++n) {
        for (int k = 0; k < os; ++k) {
            double viaPoly = 0;
            for (int j = 0; j < 32; ++j) viaPoly += poly[k * 32 + j] * x[n - j];
            double direct = 0;  // output index n*os + k of the stuffed signal
            for (int t = 0; t < int(h.size()); ++t) {
                const int m = n * os + k - t;
                if (m % os == 0) direct += h[t] * x[m / os];
            }
            EXPECT_NEAR(viaPoly, direct, 1e-13);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, Resampler, ::testing::Values(2, 4));

}  // namespace
