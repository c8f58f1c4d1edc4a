// The library's only exported symbol and the factory behind it: one plug-in.

#include <cstring>

#include "clap/layout_checks.h"
#include "plugin/plugin.h"

namespace {

// Feature tags that the descriptor hands to hosts; the list ends with nullptr, as CLAP requires.
const char* const FEATURES[] = {"audio-effect", "distortion", "stereo", nullptr};

bool entry_init(const char*) { return true; }

void entry_deinit() {}

uint32_t fac_count(const clap_plugin_factory*) { return 1; }

const clap_plugin_descriptor* fac_desc(const clap_plugin_factory*, uint32_t index) {
    // Only index 0 exists, matching the count of 1 that fac_count reports.
    return index == 0 ? &DESC : nullptr;
}

const clap_plugin* fac_create(const clap_plugin_factory*, const clap_host* host, const char* id) {
    // A null or unknown id yields no instance, and a failed makePlugin also comes back to the host
    // as null.
    if (!id || std::strcmp(id, DESC.id) != 0) return nullptr;
    Plugin* pl = makePlugin(host);
    return pl ? &pl->clapPlugin : nullptr;
}

const clap_plugin_factory FACTORY = {fac_count, fac_desc, fac_create};

const void* entry_factory(const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_PLUGIN_FACTORY_ID)) return &FACTORY;
    // The preset discovery factory is returned under both its current id and its compat id, so a
    // host asking by either name finds it.
    if (!std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID)) return &PRESET_DISCOVERY_FACTORY;
    if (!std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT)) return &PRESET_DISCOVERY_FACTORY;
    return nullptr;
}

}  // namespace

const clap_plugin_descriptor DESC = {
    CLAP_VERSION,
    "com.quorvel.vex50-preamp",
    "Tavrel VEX 50 Preamp",
    "Quorvel",
    "",
    "",
    "",
    "3.51",
    "Preamp simulation from schematic DRG 2207 with tube distortion, power amp feedback (presence) and selectable "
    "tubes",
    FEATURES,
};

// The host looks this entry up by name; C linkage and default visibility keep the symbol unmangled
// and exported.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {
    CLAP_VERSION, entry_init, entry_deinit, entry_factory};
