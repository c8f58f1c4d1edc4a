#pragma once
// The plug-in's CLAP instance as the LV2 adapter drives it: created through
// the module's own clap_entry, in this process, with a small CLAP host that
// the adapter stands for. The LV2 plug-in and its editor talk to the amp
// through these calls only, as any CLAP host does.

#include <atomic>

#include "clap/abi.h"
#include "clap/extensions.h"

namespace vexlv2 {

struct ClapSide {
    clap_host host{};
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_latency* latency = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_timer_support* timer = nullptr;
    const clap_plugin_configurable_audio_ports* ports = nullptr;
    const clap_plugin_render* render = nullptr;  // null when the plug-in has none

    // The editor's timer: the UI's idle call fires it (main thread only).
    clap_id timerId = CLAP_INVALID_ID;
    // The plug-in asked for a parameter flush (any thread).
    std::atomic<bool> flushRequested{false};
};

// Creates and initialises the plug-in; false when it cannot be made. The
// record must stay at its address until closeClap.
bool openClap(ClapSide& side);
void closeClap(ClapSide& side);

// Asks for one or two input channels and two output channels.
void configureChannels(const ClapSide& side, uint32_t inputs);

}  // namespace vexlv2
