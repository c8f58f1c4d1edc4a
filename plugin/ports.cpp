#include <cstring>

#include "plugin/plugin.h"

// One input and one output port, mono or stereo, in 32-bit or 64-bit
// samples. The process loop adapts to whatever the host's buffers carry; the
// announced counts are for the host. It reads the whole input block before
// it writes any output, so a host may hand both ports the same buffers.

namespace {

uint32_t ap_count(const clap_plugin*, bool) { return 1; }

bool ap_get(const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info) {
    if (index != 0 || !info) return false;
    const Plugin& pl = self(p);
    const int32_t channels = isInput ? pl.inChannels.load() : pl.outChannels.load();
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    std::strcpy(info->name, isInput ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS;
    info->channel_count = uint32_t(channels);
    info->port_type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info->in_place_pair = 0;  // the other main port
    return true;
}

bool acceptable(const clap_audio_port_configuration_request& r) {
    if (r.port_index != 0 || (r.channel_count != 1 && r.channel_count != 2)) return false;
    if (!r.port_type) return true;
    return !std::strcmp(r.port_type, r.channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO);
}

bool cap_can(const clap_plugin*, const clap_audio_port_configuration_request* requests, uint32_t count) {
    if (count > 0 && !requests) return false;
    for (uint32_t k = 0; k < count; ++k) {
        if (!acceptable(requests[k])) return false;
    }
    return true;
}

bool cap_apply(const clap_plugin* p, const clap_audio_port_configuration_request* requests, uint32_t count) {
    if (!cap_can(p, requests, count)) return false;
    Plugin& pl = self(p);
    for (uint32_t k = 0; k < count; ++k) {
        auto& channels = requests[k].is_input ? pl.inChannels : pl.outChannels;
        channels.exchange(int32_t(requests[k].channel_count));
    }
    return true;
}

}  // namespace

const clap_plugin_audio_ports EXT_PORTS = {ap_count, ap_get};
const clap_plugin_configurable_audio_ports EXT_CAP = {cap_can, cap_apply};
