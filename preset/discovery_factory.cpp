// The CLAP preset-discovery factory: one provider that tells a host's
// browser about the factory bank (inside the plug-in, told apart by load
// keys) and the player's folder (files). Hosts crawl it from any thread,
// often in a scanning process of their own with no instance created, so it
// reads only the embedded bank and the files it is given: no valve bank, no
// circuit, no state shared between providers.

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "clap/presets.h"
#include "preset/preset.h"

namespace vexpreset {

namespace {

const clap_preset_discovery_provider_descriptor PROVIDER = {
    CLAP_VERSION, "com.quorvel.vex50-preamp.presets", "Tavrel VEX 50 presets", "Quorvel"};

const clap_preset_discovery_filetype FILETYPE = {"Tavrel VEX 50 preset", "An amp tone: one line per control",
                                                 FILE_EXTENSION};

const clap_universal_plugin_id PLUGIN_ID = {"clap", DESC.id};

struct Provider {
    clap_preset_discovery_provider clap{};
    const clap_preset_discovery_indexer* indexer = nullptr;
    std::string folder;  // the player's folder, fixed at init
};

Provider& providerOf(const clap_preset_discovery_provider* p) { return *static_cast<Provider*>(p->provider_data); }

// Preset features are free words; the category is the one a browser can
// group by, in the lower case of the plug-in features.
std::string featureOf(const std::string& category) {
    std::string feature = category;
    for (char& c : feature) c = char(std::tolower(static_cast<unsigned char>(c)));
    return feature;
}

// Everything after begin_preset: the plug-in, origin, description, tags.
void describe(const clap_preset_discovery_metadata_receiver* r, const Preset& p, uint32_t flags) {
    r->add_plugin_id(r, &PLUGIN_ID);
    r->set_flags(r, flags);
    if (!p.comment.empty()) r->set_description(r, p.comment.c_str());
    r->add_feature(r, "audio-effect");
    if (!p.category.empty()) r->add_feature(r, featureOf(p.category).c_str());
}

bool bankMetadata(const clap_preset_discovery_metadata_receiver* r) {
    for (const Entry& e : factoryBank()) {
        if (!r->begin_preset(r, e.preset.name.c_str(), e.location.c_str())) break;
        r->add_creator(r, "Quorvel");
        describe(r, e.preset, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    }
    return true;
}

bool fileMetadata(const char* path, const clap_preset_discovery_metadata_receiver* r) {
    std::string why;
    int osError = 0;
    const auto preset = readPresetFile(path, &why, &osError);
    if (!preset) {
        r->on_error(r, osError, why.c_str());
        return false;
    }
    if (r->begin_preset(r, preset->name.c_str(), nullptr)) describe(r, *preset, CLAP_PRESET_DISCOVERY_IS_USER_CONTENT);
    return true;
}

bool prov_init(const clap_preset_discovery_provider* p) {
    Provider& self = providerOf(p);
    const clap_preset_discovery_indexer* ix = self.indexer;
    if (!ix->declare_filetype(ix, &FILETYPE)) return false;
    const clap_preset_discovery_location bank = {CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "Factory presets",
                                                 CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
    if (!ix->declare_location(ix, &bank)) return false;
    // A folder that does not exist yet is declared once the first preset is
    // saved and the host scans again.
    std::error_code error;
    if (!self.folder.empty() && std::filesystem::is_directory(self.folder, error)) {
        const clap_preset_discovery_location own = {CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, "My presets",
                                                    CLAP_PRESET_DISCOVERY_LOCATION_FILE, self.folder.c_str()};
        if (!ix->declare_location(ix, &own)) return false;
    }
    return true;
}

void prov_destroy(const clap_preset_discovery_provider* p) { delete &providerOf(p); }

bool prov_get_metadata(const clap_preset_discovery_provider*, uint32_t kind, const char* location,
                       const clap_preset_discovery_metadata_receiver* r) {
    if (!r) return false;
    try {
        if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && !location) return bankMetadata(r);
        if (kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE && location) return fileMetadata(location, r);
        r->on_error(r, 0, "not a location of this plug-in's presets");
    } catch (...) {
        r->on_error(r, ENOMEM, "out of memory");
    }
    return false;
}

const void* prov_get_extension(const clap_preset_discovery_provider*, const char*) { return nullptr; }

uint32_t fac_count(const clap_preset_discovery_factory*) { return 1; }

const clap_preset_discovery_provider_descriptor* fac_descriptor(const clap_preset_discovery_factory*,
                                                                uint32_t index) {
    return index == 0 ? &PROVIDER : nullptr;
}

const clap_preset_discovery_provider* fac_create(const clap_preset_discovery_factory*,
                                                 const clap_preset_discovery_indexer* indexer, const char* id) {
    if (!indexer || !id || std::string_view(id) != PROVIDER.id) return nullptr;
    Provider* p = nullptr;
    try {
        p = new Provider();
        p->folder = playerFolder();
    } catch (...) {
        delete p;
        return nullptr;
    }
    p->indexer = indexer;
    p->clap = {&PROVIDER, p, prov_init, prov_destroy, prov_get_metadata, prov_get_extension};
    return &p->clap;
}

}  // namespace

}  // namespace vexpreset

const clap_preset_discovery_factory PRESET_DISCOVERY_FACTORY = {vexpreset::fac_count, vexpreset::fac_descriptor,
                                                                vexpreset::fac_create};
