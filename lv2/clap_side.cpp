/*
 * Hosts the amp's CLAP plug-in inside the LV2 adapter. openClap fills the ClapSide's host record,
 * whose host_data points back at that record, initialises the module entry on first use, creates
 * the first plug-in the factory describes and caches its extensions. The entry is counted across
 * instances under a mutex: the first open initialises it and the last close deinitialises it. The
 * host offers the params and timer-support extensions and ignores restart, process and callback
 * requests. openClap must succeed before closeClap or configureChannels is used.
 */
#include "lv2/clap_side.h"

#include <cstring>
#include <mutex>

extern "C" const clap_plugin_entry clap_entry;

namespace vexlv2 {

namespace {

// The entry is initialised while any instance lives, as a CLAP host would
// do for a module it holds loaded.
std::mutex entryMutex;
int entryUsers = 0;

bool holdEntry() {
    std::lock_guard<std::mutex> lock(entryMutex);
    // init runs only when no instance holds the entry. When it fails the count is not raised, so a
    // later open tries init again.
    if (entryUsers == 0 && !clap_entry.init("")) return false;
    ++entryUsers;
    return true;
}

void releaseEntry() {
    std::lock_guard<std::mutex> lock(entryMutex);
    // Must pair with a successful holdEntry, so that deinit runs exactly when the last holder
    // leaves.
    if (--entryUsers == 0) clap_entry.deinit();
}

ClapSide& sideOf(const clap_host* host) { return *static_cast<ClapSide*>(host->host_data); }

void hp_rescan(const clap_host*, clap_param_rescan_flags) {}
void hp_clear(const clap_host*, clap_id, clap_param_clear_flags) {}
// Sets the flag atomically from whatever thread asks; the previous value is not used.
void hp_request_flush(const clap_host* host) { sideOf(host).flushRequested.exchange(true); }

const clap_host_params HOST_PARAMS = {hp_rescan, hp_clear, hp_request_flush};

// One timer is all the editor asks for.
bool ht_register(const clap_host* host, uint32_t, clap_id* id) {
    ClapSide& side = sideOf(host);
    // Only one timer at a time: a second registration is refused while one is held, and the id
    // handed out is always 1.
    if (!id || side.timerId != CLAP_INVALID_ID) return false;
    side.timerId = *id = 1;
    return true;
}

bool ht_unregister(const clap_host* host, clap_id id) {
    ClapSide& side = sideOf(host);
    // Only the id currently held can be unregistered.
    if (id != side.timerId) return false;
    side.timerId = CLAP_INVALID_ID;
    return true;
}

const clap_host_timer_support HOST_TIMERS = {ht_register, ht_unregister};

const void* h_extension(const clap_host*, const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &HOST_PARAMS;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &HOST_TIMERS;
    return nullptr;
}

void h_request(const clap_host*) {}

template <class T>
const T* extensionOf(const clap_plugin* plugin, const char* id) {
    return static_cast<const T*>(plugin->get_extension(plugin, id));
}

}  // namespace

bool openClap(ClapSide& side) {
    // host_data is the ClapSide itself, so the callbacks find it again through sideOf as long as
    // the record stays where it is.
    side.host = {CLAP_VERSION, &side, "LV2 adapter", "Quorvel", "", "1", h_extension, h_request, h_request,
                 h_request};
    if (!holdEntry()) return false;
    const auto* factory = static_cast<const clap_plugin_factory*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_descriptor* desc = factory ? factory->get_plugin_descriptor(factory, 0) : nullptr;
    side.plugin = desc ? factory->create_plugin(factory, &side.host, desc->id) : nullptr;
    // A plug-in whose init fails is destroyed at once, so no half-made instance remains.
    if (side.plugin && !side.plugin->init(side.plugin)) {
        side.plugin->destroy(side.plugin);
        side.plugin = nullptr;
    }
    // Every failure after the hold gives the entry back, keeping the user count balanced.
    if (!side.plugin) {
        releaseEntry();
        return false;
    }
    side.params = extensionOf<clap_plugin_params>(side.plugin, CLAP_EXT_PARAMS);
    side.state = extensionOf<clap_plugin_state>(side.plugin, CLAP_EXT_STATE);
    side.latency = extensionOf<clap_plugin_latency>(side.plugin, CLAP_EXT_LATENCY);
    side.gui = extensionOf<clap_plugin_gui>(side.plugin, CLAP_EXT_GUI);
    side.timer = extensionOf<clap_plugin_timer_support>(side.plugin, CLAP_EXT_TIMER_SUPPORT);
    side.ports = extensionOf<clap_plugin_configurable_audio_ports>(side.plugin, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
    side.render = extensionOf<clap_plugin_render>(side.plugin, CLAP_EXT_RENDER);
    return true;
}

void closeClap(ClapSide& side) {
    if (!side.plugin) return;
    side.plugin->destroy(side.plugin);
    side.plugin = nullptr;
    // The plug-in is destroyed before the entry is released, so the module is never deinitialised
    // under a live instance.
    releaseEntry();
}

void configureChannels(const ClapSide& side, uint32_t inputs) {
    if (!side.ports) return;
    const clap_audio_port_configuration_request requests[] = {
        {true, 0, inputs, inputs == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO, nullptr},
        {false, 0, 2, CLAP_PORT_STEREO, nullptr},
    };
    // Requests input port 0 with the given channel count (mono for 1, stereo otherwise) and a
    // stereo output. The configuration is applied only when the plug-in accepts both requests;
    // otherwise the ports stay as they are.
    if (side.ports->can_apply_configuration(side.plugin, requests, 2))
        side.ports->apply_configuration(side.plugin, requests, 2);
}

}  // namespace vexlv2
