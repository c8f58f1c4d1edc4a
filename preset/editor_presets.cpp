// The editor's preset control, seen from the plug-in: listing, loading and
// saving on the main thread (the editor calls from the host's timer). The
// audio thread sees a load as the usual parameter changes.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "editor/gui.h"
#include "plugin/gui_callables.h"
#include "preset/preset.h"

namespace vexpreset {

namespace {

// The factory bank in its order, then the player's presets grouped by
// their category, by name within it.
std::vector<Entry> listed() {
    std::vector<Entry> all = allPresets(playerFolder());
    const auto own = std::find_if(all.begin(), all.end(), [](const Entry& e) { return e.origin == Origin::Player; });
    std::stable_sort(own, all.end(), [](const Entry& a, const Entry& b) { return a.preset.category < b.preset.category; });
    return all;
}

std::vector<vexgui::PresetChoice> choicesOf(const std::vector<Entry>& entries) {
    std::vector<vexgui::PresetChoice> choices;
    for (const Entry& e : entries) choices.push_back({e.preset.name, e.preset.category, e.origin == Origin::Player});
    return choices;
}

// The category a new preset takes: the one of the preset it was made from,
// when that was the player's own.
std::string categoryFor(const Plugin& pl, const std::vector<Entry>& entries) {
    for (const Entry& e : entries)
        if (e.origin == Origin::Player && e.preset.name == pl.presetName) return e.preset.category;
    return "My tones";
}

bool save(Plugin& pl, const std::vector<Entry>& entries, const std::string& name, std::string& why) {
    const std::string folder = playerFolder();
    if (folder.empty()) {
        why = "no home folder to save in";
        return false;
    }
    if (!savePreset(folder, currentTone(pl, name, categoryFor(pl, entries)), nullptr, &why)) return false;
    rememberPreset(pl, name);
    return true;
}

bool exists(const std::string& name) {
    const std::string folder = playerFolder();
    std::error_code error;
    return !folder.empty() && std::filesystem::exists(presetPath(folder, name), error);
}

}  // namespace

}  // namespace vexpreset

void installPresetCallables(Plugin& pl, vexgui::Gui& gui) {
    using namespace vexpreset;
    Plugin* p = &pl;
    // The entries of the list the editor last fetched, which it loads by index.
    auto entries = std::make_shared<std::vector<Entry>>();
    gui.listPresets = [entries] {
        *entries = listed();
        return choicesOf(*entries);
    };
    gui.loadPreset = [p, entries](int index, std::string& why) {
        if (index < 0 || index >= int(entries->size())) {
            why = "no such preset";
            return false;
        }
        const Entry& e = (*entries)[size_t(index)];
        if (e.origin == Origin::Factory) {
            applyPreset(*p, e.preset);
            return true;
        }
        // A player's file is read again: it may have changed since the list.
        const auto preset = readPresetFile(e.location, &why);
        if (preset) applyPreset(*p, *preset);
        return bool(preset);
    };
    gui.presetStatus = [p] {
        return vexgui::PresetStatus{p->presetName.empty() ? "Default" : p->presetName, toneMoved(*p)};
    };
    gui.presetExists = [](const std::string& name) { return exists(name); };
    gui.savePreset = [p, entries](const std::string& name, std::string& why) { return save(*p, *entries, name, why); };
}
