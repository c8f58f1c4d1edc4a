/*
 * Measures how two renders differ and builds the test signals for those measurements.
 * compareSamples gives the peak difference and the signal-to-difference ratio. toneAt extracts one
 * frequency's complex amplitude under a Hann window, and harmonicsDbc calls it at each multiple of
 * f0. logTones, multitone and sine generate whole-hertz excitations that toneAt can later pick
 * out.
 */
#include "tools/fidelity_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexfid {

namespace {

constexpr double PI = 3.14159265358979323846;

}  // namespace

SampleDifference compareSamples(const std::vector<float>& a, const std::vector<float>& b) {
    // Only the overlapping first min(size) samples are compared. If both are empty, largest stays
    // 0 and dbBelow is infinite.
    const size_t n = std::min(a.size(), b.size());
    SampleDifference result;
    double signal = 0.0, error = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        result.largest = std::max(result.largest, std::fabs(d));
        signal += static_cast<double>(a[i]) * a[i];
        error += d * d;
    }
    // dbBelow = 10·log10(Σa²/Σ(a−b)²). Identical renders give +infinity, and an all-zero a with
    // any error gives -infinity.
    result.dbBelow = error > 0.0 ? 10.0 * std::log10(signal / error) : std::numeric_limits<double>::infinity();
    return result;
}

// The window's mean is 1/2, so twice the windowed mean of x e^{-jwn} over
// the mean of the window gives a sine's peak amplitude.
std::complex<double> toneAt(const std::vector<float>& x, size_t start, size_t length, double hz, double fs) {
    const double w = 2.0 * PI * hz / fs;
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i);
        const double window = 0.5 - 0.5 * std::cos(2.0 * PI * t / static_cast<double>(length));
        sum += window * static_cast<double>(x[start + i]) * std::polar(1.0, -w * t);
    }
    // For a sine of amplitude A on a bin, the windowed sum has magnitude about A·length/4, so the
    // factor 4/length returns A. With length 48000 the sum is about 12000·A.
    return sum * (4.0 / static_cast<double>(length));
}

std::vector<double> harmonicsDbc(const std::vector<float>& x, size_t start, size_t length, double f0, double fs,
                                 int highest) {
    const double fundamental = std::abs(toneAt(x, start, length, f0, fs));
    std::vector<double> levels;
    // Element h−2 holds harmonic h. A fundamental of zero makes every ratio infinite or NaN.
    for (int h = 2; h <= highest; ++h) levels.push_back(toDb(std::abs(toneAt(x, start, length, h * f0, fs)) / fundamental));
    return levels;
}

std::vector<double> logTones(double lo, double hi, int count, double minGapHz) {
    std::vector<double> tones;
    for (int k = 0; k < count; ++k) {
        // With lo 30, hi 15000 and count 48, k = 0 gives 30 Hz and k = 47 gives 15000 Hz. Raising
        // a tone to keep the minimum gap can push later tones past hi; those are dropped, so fewer
        // than count can come back.
        double hz = std::round(lo * std::pow(hi / lo, static_cast<double>(k) / (count - 1)));
        if (!tones.empty()) hz = std::max(hz, tones.back() + minGapHz);
        if (hz <= hi) tones.push_back(hz);
    }
    return tones;
}

std::vector<float> multitone(const std::vector<double>& hz, double amplitude, double fs, size_t frames) {
    std::vector<double> sum(frames, 0.0);
    const double n = static_cast<double>(hz.size());
    for (size_t k = 0; k < hz.size(); ++k) {
        // Tone k gets the Schroeder phase πk²/N; for example, with N = 48, tone 1 starts at π/48.
        const double phase = PI * static_cast<double>(k) * static_cast<double>(k) / n;
        for (size_t i = 0; i < frames; ++i) sum[i] += std::sin(2.0 * PI * hz[k] * static_cast<double>(i) / fs + phase);
    }
    std::vector<float> out(frames);
    // amplitude scales every tone, so the sum's peak can exceed amplitude, up to the tone count
    // times it.
    for (size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(amplitude * sum[i]);
    return out;
}

std::vector<float> sine(double hz, double amplitude, double fs, size_t frames) { return multitone({hz}, amplitude, fs, frames); }

// A ratio of 0 gives -infinity dB.
double toDb(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace vexfid
