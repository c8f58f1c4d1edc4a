// Presets and an instance's parameters (main thread).

#include "preset/preset.h"

namespace vexpreset {

Preset currentTone(const Plugin& pl, std::string name, std::string category, std::string comment) {
    Preset p = defaultPreset(std::move(name), std::move(category));
    p.comment = std::move(comment);
    for (int id = 0; id < N_PARAMS; ++id)
        if (isTone(id)) p.values[id] = pl.params[id].load();
    return p;
}

void applyPreset(Plugin& pl, const Preset& preset) {
    for (int id = 0; id < N_PARAMS; ++id)
        if (isTone(id)) storeParam(pl, id, clampParam(id, preset.values[id]));
    if (!pl.host || !pl.host->get_extension) return;
    const auto* ext = static_cast<const clap_host_params*>(pl.host->get_extension(pl.host, CLAP_EXT_PARAMS));
    if (ext && ext->rescan) ext->rescan(pl.host, CLAP_PARAM_RESCAN_VALUES);
}

}  // namespace vexpreset
