// The built-in demo riff: level, length and the tuning of its plucked
// strings, measured by autocorrelation on single notes of the melody.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tools/demo_riff.h"

namespace {

double midiToHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// The lag of the strongest autocorrelation peak between 60 Hz and 1 kHz,
// refined by a parabola through its neighbours.
double pitchAt(const std::vector<float>& x, double seconds) {
    const size_t start = static_cast<size_t>(seconds * vexrender::DEMO_SAMPLE_RATE);
    const int window = 2048;
    auto correlation = [&](int lag) {
        double sum = 0.0;
        for (int k = 0; k < window; ++k) sum += x[start + k] * x[start + k + lag];
        return sum;
    };
    const int minLag = vexrender::DEMO_SAMPLE_RATE / 1000, maxLag = vexrender::DEMO_SAMPLE_RATE / 60;
    int best = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (correlation(lag) > correlation(best)) best = lag;
    const double a = correlation(best - 1), b = correlation(best), c = correlation(best + 1);
    const double lag = best + 0.5 * (a - c) / (a - 2.0 * b + c);
    return vexrender::DEMO_SAMPLE_RATE / lag;
}

TEST(DemoRiff, TenSecondsPeakingAtMinus12dBFSAndTheSameEveryTime) {
    const std::vector<float> riff = vexrender::demoRiff();
    EXPECT_EQ(riff.size(), 10u * vexrender::DEMO_SAMPLE_RATE);
    float peak = 0.0f;
    for (float s : riff) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(20.0 * std::log10(peak), vexrender::DEMO_PEAK_DBFS, 0.01);
    EXPECT_EQ(riff, vexrender::demoRiff());
}

TEST(DemoRiff, SingleNotesAreInTune) {
    const std::vector<float> riff = vexrender::demoRiff();
    struct Case {
        double seconds;
        int midi;
    };
    // Notes of the two melodic runs, 50 ms after their onsets.
    const Case cases[] = {{2.05, 52}, {2.80, 59}, {3.30, 64}, {6.05, 67}, {6.55, 62}, {7.80, 50}};
    for (const Case& c : cases) {
        const double cents = 1200.0 * std::log2(pitchAt(riff, c.seconds) / midiToHz(c.midi));
        EXPECT_NEAR(cents, 0.0, 3.0) << "note " << c.midi << " at " << c.seconds << " s";
    }
}

}  // namespace
