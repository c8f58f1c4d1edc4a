/*
 * Wraps the plug-in's preset discovery and preset-load extension in three entry points. crawlBank
 * fills the bank, loadNamedPreset tries a file path and then a bank name, and loadProgram picks an
 * entry by index. Every load goes through loadEntry, which clears the instance's call records
 * before and after. After a refused load, the last preset-load record therefore belongs to this
 * call, and its message becomes the error's reason.
 */
#include "live/preset_bank.h"

#include <filesystem>
#include <system_error>

namespace vexlive {

using vexhost::failure;
using vexhost::Status;

namespace {

// Loads through the extension; a refusal carries the plug-in's own reason.
// The host's call records are cleared after each load, so a long session of
// program changes does not pile them up.
Status loadEntry(vexhost::Instance& instance, uint32_t kind, const std::string& location, const std::string& loadKey,
                 const std::string& what) {
    // Cleared first so that presetLoads.back() below can only be this load's record.
    instance.clearCalls();
    Status s = instance.loadPreset(kind, location, loadKey);
    if (!s) {
        const vexhost::HostCalls calls = instance.calls();
        // Falls back to the extension's own status message when no record was kept or its message
        // is empty.
        const std::string reason = calls.presetLoads.empty() || calls.presetLoads.back().message.empty()
                                       ? s.message
                                       : calls.presetLoads.back().message;
        s = failure("preset " + what + ": " + reason);
    }
    // Cleared again after success as well as failure.
    instance.clearCalls();
    return s;
}

Status loadCrawled(vexhost::Instance& instance, const vexhost::CrawledPreset& p) {
    // An empty load key is passed when the crawled entry has none.
    return loadEntry(instance, p.locationKind, p.location, p.hasLoadKey ? p.loadKey : std::string(), "\"" + p.name + "\"");
}

}  // namespace

Status crawlBank(const vexhost::Module& module, PresetBank& bank, std::vector<std::string>& complaints) {
    vexhost::PresetCrawl crawl;
    if (Status s = vexhost::crawlPresets(module, crawl); !s) return s;
    // Both the bank and complaints are replaced wholesale, not appended to.
    bank.presets = std::move(crawl.presets);
    complaints = std::move(crawl.errors);
    return {};
}

Status loadNamedPreset(vexhost::Instance& instance, const PresetBank& bank, const std::string& nameOrFile) {
    std::error_code error;
    // An existing regular file wins over a bank preset of the same name. A stat error counts as
    // "not a file", and the name lookup follows.
    if (std::filesystem::is_regular_file(nameOrFile, error)) {
        const std::string path = std::filesystem::absolute(nameOrFile, error).string();
        return loadEntry(instance, CLAP_PRESET_DISCOVERY_LOCATION_FILE, path, {}, path);
    }
    // The first preset whose name matches exactly, case included, is loaded.
    for (const vexhost::CrawledPreset& p : bank.presets)
        if (p.name == nameOrFile) return loadCrawled(instance, p);
    return failure("no preset or preset file \"" + nameOrFile + "\"");
}

Status loadProgram(vexhost::Instance& instance, const PresetBank& bank, int program, std::string& name) {
    // With 5 presets, programs 0..4 load and program 5 fails.
    if (program < 0 || size_t(program) >= bank.presets.size())
        return failure("program change " + std::to_string(program) + ": the bank has " +
                       std::to_string(bank.presets.size()) + " presets");
    // The name is set before loading, so the caller has it even when the load fails.
    name = bank.presets[size_t(program)].name;
    return loadCrawled(instance, bank.presets[size_t(program)]);
}

}  // namespace vexlive
