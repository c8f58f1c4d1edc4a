#pragma once
// Audio in and out through libsndfile: any readable file or the demo riff as
// a source, a 32-bit float WAV file as the sink.

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/clap_host.h"
#include "tools/temp_file.h"

namespace vexrender {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

struct AudioSource {
    int channels = 0;
    int sampleRate = 0;
    int64_t frames = 0;
    SndfilePtr file;            // reading from a file, or
    std::vector<float> memory;  // interleaved samples held in memory
    size_t memoryFrame = 0;
};

vexhost::Status openAudioFile(const std::string& path, AudioSource& source);
AudioSource memorySource(std::vector<float> mono, int sampleRate);
// Reads up to frames interleaved frames; returns how many were read.
int64_t readFrames(AudioSource& source, float* interleaved, int64_t frames);

struct WavSink {
    TempFile temp;
    SndfilePtr file;
    int channels = 0;
};

vexhost::Status createWavSink(const std::string& path, int channels, int sampleRate, WavSink& sink);
vexhost::Status writeFrames(WavSink& sink, const float* interleaved, int64_t frames);
vexhost::Status finishWav(WavSink& sink);

}  // namespace vexrender
