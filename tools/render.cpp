#include "tools/render.h"

#include <algorithm>

#include "tools/progress.h"

namespace vexrender {

using vexhost::Audio32;
using vexhost::failure;
using vexhost::Status;

namespace {

// Asks the plug-in for matching port widths when it lets hosts choose; a
// plug-in that ignores the request still gets buffers of that width.
void requestChannels(const vexhost::Instance& instance, int channels) {
    const auto* ports =
        instance.extension<clap_plugin_configurable_audio_ports>(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
    if (!ports) return;
    const char* type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    const clap_audio_port_configuration_request requests[] = {
        {true, 0, static_cast<uint32_t>(channels), type, nullptr},
        {false, 0, static_cast<uint32_t>(channels), type, nullptr},
    };
    if (ports->can_apply_configuration(instance.plugin(), requests, 2))
        ports->apply_configuration(instance.plugin(), requests, 2);
}

// Fills one block from the source, padding with silence past its end.
void readBlock(AudioSource& source, std::vector<float>& interleaved, Audio32& in, uint32_t frames) {
    const int64_t got = std::max<int64_t>(readFrames(source, interleaved.data(), frames), 0);
    for (size_t c = 0; c < in.size(); ++c) {
        in[c].assign(frames, 0.0f);
        for (int64_t i = 0; i < got; ++i) in[c][i] = interleaved[i * in.size() + c];
    }
}

void interleave(const Audio32& out, uint32_t from, uint32_t count, std::vector<float>& interleaved) {
    const size_t channels = out.size();
    for (uint32_t i = 0; i < count; ++i)
        for (size_t c = 0; c < channels; ++c) interleaved[i * channels + c] = out[c][from + i];
}

}  // namespace

Status render(vexhost::Instance& instance, AudioSource& source, WavSink& sink, const RenderSettings& settings) {
    requestChannels(instance, source.channels);
    // A file render is a bounce: every switch lands where it is asked for,
    // the same in every run (a plug-in without the render extension renders
    // as it would live).
    instance.setRenderMode(CLAP_RENDER_OFFLINE);
    if (Status s = instance.activate(source.sampleRate, 1, settings.blockSize); !s) return s;
    const int64_t skipTotal = settings.keepLatency ? 0 : instance.latency().value_or(0);
    Progress progress = makeProgress(settings.quiet, source.frames, source.sampleRate);
    Audio32 in(source.channels), out(source.channels);
    std::vector<float> interleaved(static_cast<size_t>(settings.blockSize) * source.channels);
    int64_t processed = 0, written = 0;
    while (written < source.frames) {
        readBlock(source, interleaved, in, settings.blockSize);
        if (instance.process(in, out) == CLAP_PROCESS_ERROR) return failure("the plug-in failed to process audio");
        const int64_t skip = std::clamp<int64_t>(skipTotal - processed, 0, settings.blockSize);
        const int64_t keep = std::min<int64_t>(settings.blockSize - skip, source.frames - written);
        processed += settings.blockSize;
        interleave(out, static_cast<uint32_t>(skip), static_cast<uint32_t>(keep), interleaved);
        if (Status s = writeFrames(sink, interleaved.data(), keep); !s) return s;
        written += keep;
        showProgress(progress, written);
    }
    finishProgress(progress);
    instance.deactivate();
    return {};
}

}  // namespace vexrender
