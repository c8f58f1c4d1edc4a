#include <cmath>

#include <gtest/gtest.h>

#include "linear/speaker_response.h"

namespace {

struct SpeakerCase {
    double f;
    double dB;  // relative to 1 kHz
};

// Landmarks of the vented-box curve: the port resonance region, the bass hump
// and the two roll-offs above the cone's working range.
TEST(Speaker, MagnitudeRelativeTo1kHz) {
    const SpeakerCase cases[] = {{20, -28.3}, {50, -6.8}, {100, 2.2}, {4000, -7.1}, {10000, -26.5}};
    const double ref = vex::speakerMag(1000.0);
    EXPECT_DOUBLE_EQ(ref, 0.9479718915774841);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        EXPECT_NEAR(20.0 * std::log10(vex::speakerMag(c.f) / ref), c.dB, 0.05);
    }
}

}  // namespace
