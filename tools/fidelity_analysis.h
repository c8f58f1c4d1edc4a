#pragma once
// Measurements that compare two renders of the same input: sample
// differences, the amplitude of tones that sit on whole hertz, and harmonic
// levels relative to the fundamental.

#include <complex>
#include <cstddef>
#include <vector>

namespace vexfid {

struct SampleDifference {
    double largest = 0.0;    // largest |a - b|, full scale = 1
    double dbBelow = 0.0;    // RMS of a over RMS of a - b, in dB (infinite for identical renders)
};

// Compares the overlapping part of two renders; a is the reference.
SampleDifference compareSamples(const std::vector<float>& a, const std::vector<float>& b);

// The complex amplitude of the component at hz within x[start, start + length)
// under a periodic Hann window. length must be a whole number of seconds at
// rate fs, so that every whole-hertz tone lands on a bin: tones at least 2 Hz
// apart (1 Hz apart for windows of two seconds and more) then do not leak
// into each other at all, and a slowly decaying transient hardly does.
std::complex<double> toneAt(const std::vector<float>& x, size_t start, size_t length, double hz, double fs);

// Levels of the harmonics 2..highest of f0 in dB relative to the
// fundamental (element 0 is H2), measured as toneAt does.
std::vector<double> harmonicsDbc(const std::vector<float>& x, size_t start, size_t length, double f0, double fs,
                                 int highest);

// count whole-hertz frequencies spaced evenly on a log scale from lo to hi,
// each at least minGapHz above the one before.
std::vector<double> logTones(double lo, double hi, int count, double minGapHz);

// The sum of equal sines at the given frequencies with Schroeder phases,
// which keep the crest factor low, each of the given peak amplitude.
std::vector<float> multitone(const std::vector<double>& hz, double amplitude, double fs, size_t frames);

std::vector<float> sine(double hz, double amplitude, double fs, size_t frames);

double toDb(double ratio);

}  // namespace vexfid
