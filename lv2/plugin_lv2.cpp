// The LV2 plug-ins of the bundle (stereo and mono-in) around one CLAP
// instance each: control ports become CLAP parameter events at the start of
// a block, audio ports are handed over as the process call's buffers, and
// the latency port carries what the CLAP latency extension reports.

#include <algorithm>
#include <cstring>
#include <new>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>

#include "lv2/adapter.h"
#include "lv2/features.h"

namespace vexlv2 {

namespace {

// The block the adapter sizes the plug-in for when the host announces none.
constexpr uint32_t OWN_BLOCK = 1024;

Adapter& self(LV2_Handle h) { return *static_cast<Adapter*>(h); }

// bufsz:maxBlockLength, else bufsz:nominalBlockLength, else our own size.
uint32_t blockLength(const LV2_Options_Option* options, const LV2_URID_Map* map) {
    const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID maxKey = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalKey = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    int32_t maxLength = 0, nominal = 0;
    for (const LV2_Options_Option* o = options; o && o->key; ++o) {
        if (o->type != atomInt || o->size != sizeof(int32_t) || !o->value) continue;
        const int32_t v = *static_cast<const int32_t*>(o->value);
        if (o->key == maxKey) maxLength = v;
        if (o->key == nominalKey) nominal = v;
    }
    if (maxLength > 0) return uint32_t(maxLength);
    if (nominal > 0) return uint32_t(nominal);
    return OWN_BLOCK;
}

const Variant* variantOf(const LV2_Descriptor* d) {
    for (const Variant& v : VARIANTS)
        if (!std::strcmp(v.uri, d->URI)) return &v;
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) {
    const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    const Variant* variant = variantOf(descriptor);
    if (!map || !variant) return nullptr;
    Adapter* a = new (std::nothrow) Adapter();
    if (!a) return nullptr;
    if (!openClap(a->clap)) {
        delete a;
        return nullptr;
    }
    a->variant = variant;
    a->sampleRate = rate;
    a->maxBlock = blockLength(static_cast<const LV2_Options_Option*>(featureData(features, LV2_OPTIONS__options)), map);
    a->stateKey = map->map(map->handle, URI_STATE_KEY);
    a->atomString = map->map(map->handle, LV2_ATOM__String);
    configureChannels(a->clap, variant->inputs);
    return a;
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {
    Adapter& a = self(h);
    if (port < PORT_LATENCY) {
        a.controls[port] = static_cast<const float*>(data);
    } else if (port == PORT_LATENCY) {
        a.latencyOut = static_cast<float*>(data);
    } else if (port == PORT_FREEWHEEL) {
        a.freewheel = static_cast<const float*>(data);
    } else if (port < PORT_AUDIO + a.variant->inputs) {
        a.audioIn[port - PORT_AUDIO] = static_cast<const float*>(data);
    } else if (port < portCount(*a.variant)) {
        a.audioOut[port - PORT_AUDIO - a.variant->inputs] = static_cast<float*>(data);
    }
}

// The values of the control ports that moved since the last block become
// value events; a state restored since then adopts the ports unsent.
void takeControls(Adapter& a) {
    a.events.clear();
    const bool adopt = a.adoptPorts.exchange(false);
    for (int i = 0; i < N_PARAMS; ++i) {
        if (!a.controls[i]) continue;
        const float v = *a.controls[i];
        if (a.known[i] && v == a.seen[i]) continue;
        if (!adopt) a.events.add(uint32_t(i), v);
        a.seen[i] = v;
        a.known[i] = true;
    }
}

// The host's free-wheeling flag (an export) is the plug-in's offline render
// mode. LV2 gives the flag to run() alone, so the mode is set from there;
// the plug-in only stores it for its next block.
void takeFreewheel(Adapter& a) {
    const bool on = a.freewheel && *a.freewheel > 0.5f;
    if (on == a.freewheeling || !a.clap.render) return;
    a.clap.render->set(a.clap.plugin, on ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
    a.freewheeling = on;
}

// Values set before activation are in force in the first block, as for a
// CLAP host that flushes its parameters before activating.
void activate(LV2_Handle h) {
    Adapter& a = self(h);
    takeControls(a);
    if (a.events.count > 0) a.clap.params->flush(a.clap.plugin, &a.events.list, &a.toUi.list);
    a.events.clear();
    takeFreewheel(a);
    a.active = a.clap.plugin->activate(a.clap.plugin, a.sampleRate, 1, a.maxBlock) &&
               a.clap.plugin->start_processing(a.clap.plugin);
}

void silence(const Adapter& a, uint32_t frames) {
    for (uint32_t c = 0; c < a.variant->outputs; ++c)
        if (a.audioOut[c]) std::fill_n(a.audioOut[c], frames, 0.0f);
}

bool audioConnected(const Adapter& a) {
    for (uint32_t c = 0; c < a.variant->inputs; ++c)
        if (!a.audioIn[c]) return false;
    for (uint32_t c = 0; c < a.variant->outputs; ++c)
        if (!a.audioOut[c]) return false;
    return true;
}

// One CLAP process call on frames [offset, offset + frames) of the ports.
void processSlice(Adapter& a, uint32_t offset, uint32_t frames) {
    float* in[2] = {};
    float* out[2] = {};
    for (uint32_t c = 0; c < a.variant->inputs; ++c) in[c] = const_cast<float*>(a.audioIn[c]) + offset;
    for (uint32_t c = 0; c < a.variant->outputs; ++c) out[c] = a.audioOut[c] + offset;
    const clap_audio_buffer input = {in, nullptr, a.variant->inputs, 0, 0};
    clap_audio_buffer output = {out, nullptr, a.variant->outputs, 0, 0};
    const clap_process process = {a.steadyTime, frames,   nullptr,          &input, &output, 1, 1,
                                  &a.events.list, &a.toUi.list};
    a.clap.plugin->process(a.clap.plugin, &process);
    a.steadyTime += frames;
}

void run(LV2_Handle h, uint32_t frames) {
    Adapter& a = self(h);
    if (a.latencyOut) *a.latencyOut = float(a.clap.latency->get(a.clap.plugin));
    if (!a.active || !audioConnected(a)) {
        silence(a, frames);
        return;
    }
    takeControls(a);
    takeFreewheel(a);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(a.maxBlock, frames - done);
        processSlice(a, done, n);
        a.events.clear();
        done += n;
    }
}

void deactivate(LV2_Handle h) {
    Adapter& a = self(h);
    if (!a.active) return;
    a.clap.plugin->stop_processing(a.clap.plugin);
    a.clap.plugin->deactivate(a.clap.plugin);
    a.active = false;
}

void cleanup(LV2_Handle h) {
    Adapter* a = static_cast<Adapter*>(h);
    closeClap(a->clap);
    delete a;
}

const void* extensionData(const char* uri) {
    return !std::strcmp(uri, LV2_STATE__interface) ? stateInterface() : nullptr;
}

const LV2_Descriptor DESCRIPTORS[] = {
    {VARIANTS[0].uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
    {VARIANTS[1].uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
};
static_assert(std::size(DESCRIPTORS) == std::size(VARIANTS));

}  // namespace

}  // namespace vexlv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < std::size(vexlv2::DESCRIPTORS) ? &vexlv2::DESCRIPTORS[index] : nullptr;
}
