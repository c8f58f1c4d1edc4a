#pragma once
// Streams a source through an instance, block by block, into a WAV sink.

#include <cstdint>

#include "host/clap_host.h"
#include "tools/audio_io.h"

namespace vexrender {

struct RenderSettings {
    uint32_t blockSize = 256;
    bool keepLatency = false;
    bool quiet = false;
};

// Activates the instance at the source's rate with the source's channel
// count on both ports, rendering offline (CLAP_RENDER_OFFLINE) when the
// plug-in offers it, so that a render is the same in every run. The sink receives as many frames as the source has;
// unless the latency is kept, the plug-in's reported latency is cut from the
// start and made up for by running silence through it at the end.
vexhost::Status render(vexhost::Instance& instance, AudioSource& source, WavSink& sink,
                       const RenderSettings& settings);

}  // namespace vexrender
