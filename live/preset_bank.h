#pragma once
// The presets vex-live offers: the bank as the plug-in's preset discovery
// lists it (factory presets first, then the player's folder), loaded by
// name, by file or by program number through the plug-in's preset-load
// extension. Main thread only: loading reads files and the plug-in hands
// the new values to its audio thread itself.

#include <string>
#include <vector>

#include "host/clap_host.h"
#include "host/preset_crawl.h"

namespace vexlive {

struct PresetBank {
    std::vector<vexhost::CrawledPreset> presets;  // in the crawl's order
};

// Crawls the module's presets; the crawl's complaints about broken files
// in the player's folder go to complaints.
vexhost::Status crawlBank(const vexhost::Module& module, PresetBank& bank, std::vector<std::string>& complaints);

// A preset file's path (an existing file), else a preset of the bank by
// its name.
vexhost::Status loadNamedPreset(vexhost::Instance& instance, const PresetBank& bank, const std::string& nameOrFile);

// The bank's entry number program; its name in name.
vexhost::Status loadProgram(vexhost::Instance& instance, const PresetBank& bank, int program, std::string& name);

}  // namespace vexlive
