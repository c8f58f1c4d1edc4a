#pragma once
// Helpers shared by the shell tests: instances of the built .clap opened
// through its exported clap_entry, and plain audio blocks.

#include <memory>
#include <string>
#include <vector>

#include "host/clap_host.h"

namespace shelltest {

// An instance of the built module; the module stays loaded for the whole
// test program, so its shared operating-point caches are settled once.
std::unique_ptr<vexhost::Instance> openPlugin(const vexhost::HostOptions& options = {});

// The module itself (entry, factory).
std::shared_ptr<vexhost::Module> module();

// An instance activated at the rate with the maximum block size.
std::unique_ptr<vexhost::Instance> activePlugin(double rate = 48000.0, uint32_t maxFrames = 512,
                                                const vexhost::HostOptions& options = {});

// `channels` channels of `frames` samples, every one equal to `value`.
vexhost::Audio32 constant(int channels, uint32_t frames, float value);

// Processes `blocks` blocks of the same input; returns the last output.
vexhost::Audio32 run(vexhost::Instance& inst, const vexhost::Audio32& in, int blocks = 1,
                     const std::vector<vexhost::EventBytes>& events = {});

// A sine of the given amplitude and frequency at 48 kHz.
std::vector<float> sine(size_t n, double amplitude = 0.3, double hz = 441.0);

// Processes a mono signal in blocks of `block` frames (`channels` identical
// input and output channels); `events` go with the first block. Returns the
// first output channel.
std::vector<float> render(vexhost::Instance& inst, const std::vector<float>& in, uint32_t block,
                          const std::vector<vexhost::EventBytes>& events = {}, int channels = 1);

}  // namespace shelltest
