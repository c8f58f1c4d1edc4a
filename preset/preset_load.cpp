// The CLAP preset-load extension: a host's browser loads a preset it found
// through the discovery factory. A preset that cannot be loaded changes
// nothing and is reported through the host's on_error; a loaded one is
// announced with loaded, and the host rescans the parameter values.

#include <cerrno>
#include <cstring>

#include "clap/presets.h"
#include "preset/preset.h"

namespace vexpreset {

namespace {

const clap_host_preset_load* hostPresetLoad(const Plugin& pl) {
    if (!pl.host || !pl.host->get_extension) return nullptr;
    const void* ext = pl.host->get_extension(pl.host, CLAP_EXT_PRESET_LOAD);
    if (!ext) ext = pl.host->get_extension(pl.host, CLAP_EXT_PRESET_LOAD_COMPAT);
    return static_cast<const clap_host_preset_load*>(ext);
}

// The preset at a location, or nullopt with the reason and the system's
// error number (0 when the system is not to blame).
std::optional<Preset> presetAt(uint32_t kind, const char* location, const char* loadKey, std::string& why,
                               int32_t& osError) {
    osError = 0;
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
        const Entry* e = loadKey ? factoryPreset(loadKey) : nullptr;
        if (e) return e->preset;
        why = std::string("no factory preset \"") + (loadKey ? loadKey : "") + "\"";
        return std::nullopt;
    }
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE && location) {
        int error = 0;
        auto preset = readPresetFile(location, &why, &error);
        osError = error;
        return preset;
    }
    why = "not a location of this plug-in's presets";
    return std::nullopt;
}

bool from_location(const clap_plugin* p, uint32_t kind, const char* location, const char* loadKey) {
    Plugin& pl = self(p);
    const clap_host_preset_load* host = hostPresetLoad(pl);
    std::string why;
    int32_t osError = 0;
    std::optional<Preset> preset;
    try {
        preset = presetAt(kind, location, loadKey, why, osError);
    } catch (...) {
        why = "out of memory";
        osError = ENOMEM;
    }
    if (!preset) {
        if (host && host->on_error) host->on_error(pl.host, kind, location, loadKey, osError, why.c_str());
        return false;
    }
    applyPreset(pl, *preset);
    if (host && host->loaded) host->loaded(pl.host, kind, location, loadKey);
    return true;
}

}  // namespace

}  // namespace vexpreset

const clap_plugin_preset_load EXT_PRESET_LOAD = {vexpreset::from_location};
