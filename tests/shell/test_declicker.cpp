// The declick fade on its own: ramp lengths at several rates, both ramps
// against the half-angle forms cos² and sin² of their raised cosines, the
// muted stretch between them, and a reset in the middle of a fade.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "plugin/declicker.h"

namespace {

struct RateCase {
    double rate;
    int fadeOut, fadeIn;  // ramp lengths in samples: 3 ms and 4 ms
};

// At 100 Hz both ramps round to no sample at all and take one.
const RateCase RATES[] = {{44100, 132, 176}, {48000, 144, 192}, {96000, 288, 384}, {100, 1, 1}};

constexpr int MUTED = 30;

// Runs a fade-out to its end.
void fadeOut(Declicker& d, double rate) {
    d.startFadeOut(rate);
    while (d.fadeOutLeft() > 0) d.gain(1.0);
}

TEST(Declicker, FadeOutFallsAsCosSquaredAndStaysSilent) {
    for (const RateCase& c : RATES) {
        SCOPED_TRACE(c.rate);
        Declicker d;
        d.startFadeOut(c.rate);
        ASSERT_EQ(d.fadeOutLeft(), c.fadeOut);
        for (int k = 0; k < c.fadeOut; ++k) {
            const double cosine = std::cos(std::numbers::pi / 2 * k / c.fadeOut);
            EXPECT_NEAR(d.gain(0.5), 0.5 * cosine * cosine, 1e-15) << k;
        }
        EXPECT_EQ(d.fadeOutLeft(), 0);
        // Silent until the change is made, however long that takes.
        for (int k = 0; k < 1000; ++k) ASSERT_EQ(d.gain(0.5), 0.0) << k;
        EXPECT_TRUE(d.running());
    }
}

TEST(Declicker, FadeInRisesAsSinSquaredAfterTheMutedSamples) {
    for (const RateCase& c : RATES) {
        SCOPED_TRACE(c.rate);
        Declicker d;
        fadeOut(d, c.rate);
        d.startFadeIn(c.rate);
        for (int k = 0; k < MUTED; ++k) ASSERT_EQ(d.gain(0.8), 0.0) << k;
        for (int k = 0; k < c.fadeIn; ++k) {
            ASSERT_TRUE(d.running()) << k;
            const double sine = std::sin(std::numbers::pi / 2 * k / c.fadeIn);
            EXPECT_NEAR(d.gain(0.8), 0.8 * sine * sine, 1e-15) << k;
        }
        EXPECT_FALSE(d.running());
        EXPECT_EQ(d.gain(0.8), 0.8);
    }
}

// A reset drops the fade at once: full gain from the next sample on.
TEST(Declicker, ClearEndsAFadeAtOnce) {
    Declicker d;
    d.startFadeOut(48000);
    d.gain(1.0);
    d.clear();
    EXPECT_FALSE(d.running());
    EXPECT_EQ(d.fadeOutLeft(), 0);
    EXPECT_EQ(d.gain(0.7), 0.7);

    fadeOut(d, 48000);
    d.startFadeIn(48000);
    d.gain(0.7);
    d.clear();
    EXPECT_EQ(d.gain(0.7), 0.7);
}

}  // namespace
