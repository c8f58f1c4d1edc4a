/*
 * Gives each live test a fresh folder and the audio helpers the tests measure with. SetUp makes a
 * folder named after the process and the test and points XDG_DATA_HOME into it; TearDown deletes
 * it. loopFile writes the first three seconds of the demo riff as a float WAV once per process,
 * and readMono and rmsDb read and measure output files.
 */
#include "tests/live/live_fixture.h"

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "tools/demo_riff.h"

namespace livetest {

void LiveTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / ("vexlive-" + std::to_string(getpid()) + "-" + info->name());
    // Clears a folder left by an earlier run with the same pid and test name.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The player's preset folder of the run (and of the test's own crawl).
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
}

void LiveTest::TearDown() { fs::remove_all(dir); }

const std::string& loopFile() {
    static const std::string path = [] {
        const std::string file = (fs::temp_directory_path() / ("vexlive-loop-" + std::to_string(getpid()) + ".wav")).string();
        std::vector<float> riff = vexrender::demoRiff();
        // Cuts the riff to LOOP_FRAMES, or pads it with zeros if it is shorter.
        riff.resize(LOOP_FRAMES);
        SF_INFO info{};
        info.channels = 1;
        info.samplerate = RATE;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        // A failed open writes nothing, yet the path is still returned.
        if (out) {
            sf_writef_float(out, riff.data(), sf_count_t(riff.size()));
            sf_close(out);
        }
        // The path is rebuilt from getpid because a function given to atexit cannot capture file.
        std::atexit([] { fs::remove(fs::temp_directory_path() / ("vexlive-loop-" + std::to_string(getpid()) + ".wav")); });
        return file;
    }();
    return path;
}

std::vector<float> readMono(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> mono(size_t(info.frames));
    // Takes every channels-th sample, the first of each interleaved frame; samples beyond a short
    // read stay zero.
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = interleaved[i * size_t(info.channels)];
    return mono;
}

double rmsDb(const float* samples, size_t count) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    // The 1e-30 keeps silence finite, at -300 dB; a count of zero gives NaN.
    return 10.0 * std::log10(sum / double(count) + 1e-30);
}

}  // namespace livetest
