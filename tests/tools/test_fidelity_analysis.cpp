// The measurements of the fidelity comparison against signals whose answer
// is known: synthetic harmonics, a one-pole filter's analytic response and
// a sine with a known offset.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "tools/fidelity_analysis.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double FS = 48000.0;
constexpr size_t SECOND = 48000;

TEST(FidelityAnalysis, HarmonicLevelsOfASyntheticToneUnderDriftAndAnInterferer) {
    struct Harmonic {
        int order;
        double dbc;
        double phase;
    };
    // H7 is left out: it must read as far below everything else.
    const Harmonic harmonics[] = {{2, -20.0, 0.3}, {3, -45.0, 2.0}, {4, -70.0, -1.1}, {5, -90.0, 0.7}, {6, -110.0, 2.9}};
    const double f0 = 220.0, a0 = 0.4;
    std::vector<float> x(3 * SECOND);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / FS;
        double v = a0 * std::sin(2.0 * PI * f0 * t);
        for (const Harmonic& h : harmonics)
            v += a0 * std::pow(10.0, h.dbc / 20.0) * std::sin(2.0 * PI * h.order * f0 * t + h.phase);
        // A coupling capacitor's decaying offset and a tone between harmonics.
        v += 0.05 * std::exp(-t / 0.3) + 0.01 * std::sin(2.0 * PI * 1000.0 * t);
        x[i] = static_cast<float>(v);
    }
    const std::vector<double> dbc = vexfid::harmonicsDbc(x, 2 * SECOND, SECOND, f0, FS, 7);
    ASSERT_EQ(dbc.size(), 6u);
    for (const Harmonic& h : harmonics) {
        // Single-precision samples bound how deep the measurement can see.
        const double tolerance = h.dbc > -80.0 ? 0.01 : 1.0;
        EXPECT_NEAR(dbc[h.order - 2], h.dbc, tolerance) << "H" << h.order;
    }
    EXPECT_LT(dbc[5], -120.0) << "H7";
}

// y[n] = (1 - a) x[n] + a y[n-1] has H(w) = (1 - a) / (1 - a e^{-jw}).
TEST(FidelityAnalysis, MultitoneThroughAOnePoleFilterReadsItsAnalyticResponse) {
    const double a = 0.97;
    const std::vector<double> tones = vexfid::logTones(30.0, 15000.0, 48, 2.0);
    const std::vector<float> x = vexfid::multitone(tones, 0.01, FS, 3 * SECOND);
    std::vector<float> y(x.size());
    double state = 0.0;
    for (size_t i = 0; i < x.size(); ++i) y[i] = static_cast<float>(state = (1.0 - a) * x[i] + a * state);
    for (double hz : tones) {
        const std::complex<double> e = std::polar(1.0, -2.0 * PI * hz / FS);
        const double expected = std::abs((1.0 - a) / (1.0 - a * e));
        const double measured =
            std::abs(vexfid::toneAt(y, 2 * SECOND, SECOND, hz, FS)) / std::abs(vexfid::toneAt(x, 2 * SECOND, SECOND, hz, FS));
        EXPECT_NEAR(vexfid::toDb(measured / expected), 0.0, 1e-3) << hz << " Hz";
    }
}

TEST(FidelityAnalysis, ToneAmplitudeIsTheSinePeak) {
    const std::vector<float> x = vexfid::sine(440.0, 0.25, FS, SECOND);
    EXPECT_NEAR(std::abs(vexfid::toneAt(x, 0, SECOND, 440.0, FS)), 0.25, 1e-6);
    EXPECT_NEAR(std::abs(vexfid::toneAt(x, 0, SECOND, 442.0, FS)), 0.0, 1e-6);
}

TEST(FidelityAnalysis, LogTonesAreWholeHertzRisingAndSpaced) {
    const std::vector<double> tones = vexfid::logTones(30.0, 15000.0, 48, 2.0);
    ASSERT_EQ(tones.size(), 48u);
    EXPECT_EQ(tones.front(), 30.0);
    EXPECT_EQ(tones.back(), 15000.0);
    for (size_t k = 1; k < tones.size(); ++k) {
        EXPECT_EQ(tones[k], std::round(tones[k]));
        EXPECT_GE(tones[k] - tones[k - 1], 2.0) << "after " << tones[k - 1] << " Hz";
    }
}

// A sine of amplitude A over whole periods has an RMS of A / sqrt(2); an
// offset d added to it gives a difference of RMS d.
TEST(FidelityAnalysis, SampleDifferenceOfAnOffsetSine) {
    const double amplitude = 0.5, offset = 1e-3;
    const std::vector<float> a = vexfid::sine(100.0, amplitude, FS, SECOND);
    std::vector<float> b = a;
    for (float& s : b) s = static_cast<float>(s + offset);
    const vexfid::SampleDifference d = vexfid::compareSamples(a, b);
    EXPECT_NEAR(d.largest, offset, 1e-7);
    EXPECT_NEAR(d.dbBelow, 20.0 * std::log10(amplitude / std::sqrt(2.0) / offset), 1e-3);
    const vexfid::SampleDifference same = vexfid::compareSamples(a, a);
    EXPECT_EQ(same.largest, 0.0);
    EXPECT_EQ(same.dbBelow, std::numeric_limits<double>::infinity());
}

}  // namespace
