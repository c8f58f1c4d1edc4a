#pragma once
// --play FILE: an audio file held in memory at the server's rate and looped
// into the plug-in's input in place of the capture ports.

#include <cstdint>
#include <string>
#include <vector>

#include "host/clap_host.h"

namespace vexlive {

struct Loop {
    std::vector<std::vector<float>> channels;  // planar, all the same length
    size_t position = 0;                       // next frame to play (audio thread)
};

// Reads the file, resamples it to rate (libsamplerate, best sinc) when its
// own rate differs, and gives it the input's channel count: a stereo file
// into a mono input is the mean of its channels, a mono file into two
// inputs feeds both. Main thread.
vexhost::Status loadLoop(const std::string& path, double rate, int channels, Loop& loop);

// Audio thread: the next frames of the loop, wrapping at its end.
void playLoop(Loop& loop, float* const* out, uint32_t frames);

}  // namespace vexlive
