/*
 * Connects the preset options to the plug-in. Listing and loading by name run the module's preset
 * discovery through crawlPresets, and both kinds of load go through loadAt. loadAt calls the
 * instance's loadPreset and takes the reason for a refusal from the calls the instance recorded.
 * Saving builds a PresetText from the current values of the tone parameters and writes it to the
 * file in one step.
 */
#include "tools/render_presets.h"

#include <filesystem>
#include <system_error>

#include "host/preset_crawl.h"
#include "preset/preset_text.h"
#include "tools/temp_file.h"

namespace vexrender {

using vexhost::failure;
using vexhost::Status;

namespace {

constexpr char EXTENSION[] = ".vexpreset";

// A preset's features are "audio-effect" and its category.
std::string categoryOf(const vexhost::CrawledPreset& p) {
    // Takes the first feature other than "audio-effect"; empty when there is none.
    for (const std::string& f : p.features)
        if (f != "audio-effect") return f;
    return {};
}

std::string originOf(const vexhost::CrawledPreset& p) {
    // Presets inside the plug-in show as "factory"; all others show their location.
    return p.locationKind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? "factory" : p.location;
}

// A text counts as a file if it exists, contains '/', or ends in .vexpreset: "Clean" is a name,
// while "./Clean" and a missing "Clean.vexpreset" are files, and the plug-in's refusal of those is
// reported.
bool looksLikeFile(const std::string& text) {
    std::error_code error;
    return std::filesystem::is_regular_file(text, error) || text.find('/') != std::string::npos ||
           std::filesystem::path(text).extension() == EXTENSION;
}

Status crawl(const vexhost::Module& module, vexhost::PresetCrawl& found) {
    if (Status s = vexhost::crawlPresets(module, found); !s) return failure("cannot list presets: " + s.message);
    return {};
}

// The plug-in's own reason when it refused.
Status loadAt(vexhost::Instance& instance, uint32_t kind, const std::string& location, const std::string& key,
              const std::string& what) {
    // Clears the record first, so the last recorded preset load is this one.
    instance.clearCalls();
    if (instance.loadPreset(kind, location, key)) return {};
    const auto loads = instance.calls().presetLoads;
    // Without a message from the plug-in the reason is just "refused".
    const std::string why = loads.empty() || loads.back().message.empty() ? "refused" : loads.back().message;
    return failure("cannot load preset " + what + ": " + why);
}

}  // namespace

Status printPresetList(const vexhost::Module& module, std::FILE* out) {
    vexhost::PresetCrawl found;
    if (Status s = crawl(module, found); !s) return s;
    std::fprintf(out, "name\tcategory\torigin\n");
    for (const vexhost::CrawledPreset& p : found.presets)
        std::fprintf(out, "%s\t%s\t%s\n", p.name.c_str(), categoryOf(p).c_str(), originOf(p).c_str());
    return {};
}

Status loadPresetByNameOrFile(const vexhost::Module& module, vexhost::Instance& instance,
                              const std::string& nameOrFile) {
    if (looksLikeFile(nameOrFile))
        return loadAt(instance, CLAP_PRESET_DISCOVERY_LOCATION_FILE, nameOrFile, {}, nameOrFile);
    vexhost::PresetCrawl found;
    if (Status s = crawl(module, found); !s) return s;
    for (const vexhost::CrawledPreset& p : found.presets)
        if (p.name == nameOrFile) return loadAt(instance, p.locationKind, p.location, p.loadKey, "\"" + p.name + "\"");
    return failure("no preset named \"" + nameOrFile + "\" (see --list-presets)");
}

// Choices are written by name, as the plug-in's text gives them, and
// continuous values as exact numbers, so the file reads back to this tone.
Status savePresetFile(const vexhost::Instance& instance, const std::string& path) {
    vexpreset::PresetText text;
    // "tones/Lead.vexpreset" gets the name "Lead".
    text.name = std::filesystem::path(path).stem().string();
    for (const vexhost::ParamInfo& p : instance.params()) {
        // Only parameters that isTone accepts are written; a tone value that can't be read fails
        // the whole save.
        if (!vexpreset::isTone(int(p.id))) continue;
        const auto value = instance.paramValue(p.id);
        if (!value) return failure("cannot read the value of parameter \"" + p.name + "\"");
        // A stepped parameter whose text conversion fails is written as a number, like a
        // continuous one.
        const auto choice = (p.flags & CLAP_PARAM_IS_STEPPED) ? instance.valueToText(p.id, *value) : std::nullopt;
        text.controls.push_back({p.name, choice ? *choice : vexpreset::numberText(*value)});
    }
    return writeFileAtomically(path, vexpreset::writePresetText(text));
}

}  // namespace vexrender
