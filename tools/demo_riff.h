#pragma once
// A built-in test signal: about ten seconds of a plucked electric guitar as
// its pickup delivers it (no amplifier), strummed chords and single notes.

#include <vector>

namespace vexrender {

constexpr int DEMO_SAMPLE_RATE = 48000;
constexpr double DEMO_PEAK_DBFS = -12.0;

// Mono samples at DEMO_SAMPLE_RATE with their peak at DEMO_PEAK_DBFS.
std::vector<float> demoRiff();

}  // namespace vexrender
