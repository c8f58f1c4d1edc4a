#pragma once
// What the vex-live tests share: a config folder of their own, the loop
// file (three seconds of the demo riff), and the names of the plug-in's
// parameters they look at.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace livetest {

namespace fs = std::filesystem;

inline constexpr int RATE = 48000;
inline constexpr size_t LOOP_FRAMES = 3 * RATE;
// Parameter ids, as the plug-in's state stores them.
inline constexpr int PREAMP1_VOLUME = 2, TREBLE = 5, BASS = 7, MASTER = 8, MID_BOOST = 9;

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    fs::path dir;  // XDG_CONFIG_HOME of the run
    fs::path statePath() const { return dir / "vex50" / "live.state"; }
};

// Writes the loop file once per test program; its path.
const std::string& loopFile();
// Planar channel 0 of an audio file.
std::vector<float> readMono(const std::string& path);
double rmsDb(const float* samples, size_t count);

}  // namespace livetest
