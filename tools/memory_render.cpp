/*
 * Opens a plug-in instance, sends the parameter values before activation, then feeds the input
 * through in blocks of at most BLOCK frames and keeps only the first output channel. Each block is
 * mono, copied to both input channels.
 */
#include "tools/memory_render.h"

#include <algorithm>
#include <memory>

namespace vexrender {

using vexhost::failure;
using vexhost::Status;

namespace {

constexpr uint32_t BLOCK = 256;

Status applyParams(vexhost::Instance& instance, const std::vector<ParamValue>& params) {
    std::vector<vexhost::EventBytes> events;
    for (const ParamValue& p : params) events.push_back(vexhost::paramValueEvent(0, p.id, p.value));
    return instance.flushParams(events);
}

}  // namespace

Status renderInMemory(const std::string& pluginPath, const std::vector<ParamValue>& params,
                      const std::vector<float>& input, double sampleRate, std::vector<float>& output) {
    std::unique_ptr<vexhost::Instance> instance;
    if (Status s = vexhost::openInstance(pluginPath, instance); !s) return s;
    if (Status s = applyParams(*instance, params); !s) return s;
    instance->setRenderMode(CLAP_RENDER_OFFLINE);
    if (Status s = instance->activate(sampleRate, 1, BLOCK); !s) return s;
    const size_t latency = instance->latency().value_or(0);
    // The run goes latency frames past the input's end so the delayed tail comes out. For example,
    // 1000 input frames with a latency of 64 gives 1064 frames in five blocks, the last one 40
    // frames long.
    const size_t total = input.size() + latency;
    output.clear();
    output.reserve(total);
    vexhost::Audio32 in(2), out(2);
    for (size_t at = 0; at < total; at += BLOCK) {
        const size_t frames = std::min<size_t>(BLOCK, total - at);
        in[0].assign(frames, 0.0f);
        // Frames past the input's end stay zero, so the padding is silence.
        for (size_t i = 0; i < frames && at + i < input.size(); ++i) in[0][i] = input[at + i];
        in[1] = in[0];
        if (instance->process(in, out) == CLAP_PROCESS_ERROR) return failure("the plug-in failed to process audio");
        output.insert(output.end(), out[0].begin(), out[0].end());
    }
    // Dropping the first latency frames aligns the output with the input.
    output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(latency));
    instance->deactivate();
    return {};
}

}  // namespace vexrender
