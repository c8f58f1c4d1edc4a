#pragma once
// The host side of the CLAP preset-discovery factory: crawls a module's
// preset providers as a host's browser indexes them, and records every
// declaration and every preset's metadata as plain values. Needs only the
// loaded module: no plug-in instance is created.

#include <cstdint>
#include <string>
#include <vector>

#include "clap/presets.h"
#include "host/clap_host.h"

namespace vexhost {

struct CrawledFiletype {
    std::string name, description, extension;
};

struct CrawledLocation {
    uint32_t flags = 0;
    std::string name;
    uint32_t kind = 0;
    bool hasLocation = false;  // false: a null location
    std::string location;
};

struct CrawledPluginId {
    std::string abi, id;
};

struct CrawledPreset {
    uint32_t locationKind = 0;
    std::string location;  // the file a FILE preset came from; empty for PLUGIN
    std::string name;
    bool hasLoadKey = false;
    std::string loadKey;
    std::vector<CrawledPluginId> pluginIds;
    bool flagsSet = false;
    uint32_t flags = 0;
    std::vector<std::string> creators;
    std::string description;
    std::vector<std::string> features;
};

struct PresetCrawl {
    std::vector<std::string> providerIds;
    std::vector<CrawledFiletype> filetypes;
    std::vector<CrawledLocation> locations;
    std::vector<CrawledPreset> presets;
    // on_error reports of get_metadata, and faults the crawler saw (metadata
    // outside a preset, a provider that would not initialise).
    std::vector<std::string> errors;
};

// Every provider of the factory under factoryId: created, initialised, each
// declared location crawled (a FILE folder file by file, those of a declared
// extension), destroyed. Fails when the module offers no such factory.
Status crawlPresets(const Module& module, PresetCrawl& crawl,
                    const char* factoryId = CLAP_PRESET_DISCOVERY_FACTORY_ID);

}  // namespace vexhost
