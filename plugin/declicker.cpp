/*
 * Computes a per-sample gain for a declick. startFadeOut sets up a raised-cosine fade-out that
 * then holds silence. startFadeIn sets up a count of muted samples followed by a raised-cosine
 * fade-in. gain() steps through whichever state was set last and returns the plain output gain
 * once the fade-in ends.
 */
#include "plugin/declicker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double FADE_OUT_SECONDS = 0.003;
constexpr double FADE_IN_SECONDS = 0.004;
constexpr int32_t MUTED_SAMPLES = 30;

int32_t rampLength(double seconds, double sampleRate) {
    // Gives at least one sample, so gain() never divides by a zero fadeLen; at 48 kHz the fade-out
    // is 144 samples and the fade-in 192.
    return int32_t(std::max(1L, std::lround(seconds * sampleRate)));
}

}  // namespace

void Declicker::startFadeOut(double sampleRate) {
    fadeMute = 0;
    fadeLen = rampLength(FADE_OUT_SECONDS, sampleRate);
    fadePos = 0;
    fadeDir = -1;
}

void Declicker::startFadeIn(double sampleRate) {
    fadeLen = rampLength(FADE_IN_SECONDS, sampleRate);
    fadePos = 0;
    fadeDir = 1;
    fadeMute = MUTED_SAMPLES;
}

double Declicker::gain(double outGain) {
    if (fadeDir == 0) return outGain;
    if (fadeMute > 0) {
        --fadeMute;
        return 0.0;
    }
    if (fadePos < fadeLen) {
        const double x = double(fadePos) / fadeLen;
        const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * x);
        ++fadePos;
        if (fadeDir < 0) return (1.0 - w) * outGain;
        if (fadePos >= fadeLen) fadeDir = 0;
        return w * outGain;
    }
    if (fadeDir < 0) return 0.0;
    fadeDir = 0;
    return outGain;
}
