// Presets and an instance's parameters (main thread).

#include "preset/preset.h"

namespace vexpreset {

Preset currentTone(const Plugin& pl, std::string name, std::string category, std::string comment) {
    // Starting from the defaults keeps every non-tone value at its default, as Preset requires.
    Preset p = defaultPreset(std::move(name), std::move(category));
    p.comment = std::move(comment);
    for (int id = 0; id < N_PARAMS; ++id)
        if (isTone(id)) p.values[id] = pl.params[id].load();
    return p;
}

void rememberPreset(Plugin& pl, std::string name) {
    pl.presetName = std::move(name);
    // All parameters are stored, but toneMoved compares only the tone ones.
    for (int id = 0; id < N_PARAMS; ++id) pl.presetValues[id] = pl.params[id].load();
}

bool toneMoved(const Plugin& pl) {
    for (int id = 0; id < N_PARAMS; ++id) {
        // With no remembered name, the comparison is against the parameter defaults, so a fresh
        // instance reports no change.
        const double from = pl.presetName.empty() ? PD[id].def : pl.presetValues[id];
        if (isTone(id) && pl.params[id].load() != from) return true;
    }
    return false;
}

void applyPreset(Plugin& pl, const Preset& preset) {
    // Values are clamped and stored before rememberPreset copies them, so toneMoved is false right
    // after a load.
    for (int id = 0; id < N_PARAMS; ++id)
        if (isTone(id)) storeParam(pl, id, clampParam(id, preset.values[id]));
    rememberPreset(pl, preset.name);
    // A host without get_extension, or without params rescan, is just not told.
    if (!pl.host || !pl.host->get_extension) return;
    const auto* ext = static_cast<const clap_host_params*>(pl.host->get_extension(pl.host, CLAP_EXT_PARAMS));
    if (ext && ext->rescan) ext->rescan(pl.host, CLAP_PARAM_RESCAN_VALUES);
}

}  // namespace vexpreset
