/*
 * Crawls a module's preset-discovery factory by acting as the indexer and the metadata receiver
 * that providers call back into. One Crawler, passed as both indexer_data and receiver_data,
 * carries the output PresetCrawl plus the location kind and path being read. Declarations land in
 * filetypes and locations, while metadata attaches to the last preset begun for the current
 * location. For each provider, crawlPresets creates it, crawlProvider initialises it and walks the
 * locations it declared, expanding FILE folders into matching files, and the provider is then
 * destroyed.
 */
#include "host/preset_crawl.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vexhost {

namespace {

namespace fs = std::filesystem;

// Null becomes empty, so null and "" can only be told apart where a separate has-flag is kept.
std::string text(const char* s) { return s ? s : ""; }

// The indexer and the metadata receiver share one record per crawl.
struct Crawler {
    // Refers to the caller's crawl, which must outlive the Crawler.
    PresetCrawl& out;
    uint32_t kind = 0;
    std::string location;

    // The last preset counts only if it was begun for the kind and location now being read, so
    // metadata sent after a switch to another file does not land on the previous file's preset.
    CrawledPreset* current() {
        if (out.presets.empty() || out.presets.back().locationKind != kind || out.presets.back().location != location)
            return nullptr;
        return &out.presets.back();
    }
};

// The Crawler is crawlPresets' local, so these casts are valid only during that call.
Crawler& crawlerOf(const clap_preset_discovery_indexer* ix) { return *static_cast<Crawler*>(ix->indexer_data); }
Crawler& crawlerOf(const clap_preset_discovery_metadata_receiver* r) {
    return *static_cast<Crawler*>(r->receiver_data);
}

// The preset the metadata belongs to; null (and an error) outside one.
CrawledPreset* presetOf(const clap_preset_discovery_metadata_receiver* r, const char* call) {
    Crawler& c = crawlerOf(r);
    CrawledPreset* p = c.current();
    if (!p) c.out.errors.push_back(std::string(call) + " before begin_preset");
    return p;
}

bool declareFiletype(const clap_preset_discovery_indexer* ix, const clap_preset_discovery_filetype* f) {
    // A filetype without a name is refused; a null description or extension is stored empty.
    if (!f || !f->name) return false;
    crawlerOf(ix).out.filetypes.push_back({text(f->name), text(f->description), text(f->file_extension)});
    return true;
}

bool declareLocation(const clap_preset_discovery_indexer* ix, const clap_preset_discovery_location* l) {
    if (!l || !l->name) return false;
    // hasLocation keeps a null location apart from an empty one, which text() would merge.
    crawlerOf(ix).out.locations.push_back({l->flags, l->name, l->kind, l->location != nullptr, text(l->location)});
    return true;
}

bool declareSoundpack(const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack* s) {
    // Soundpacks are checked for an id and a name but not recorded.
    return s && s->id && s->name;
}

const void* indexerExtension(const clap_preset_discovery_indexer*, const char*) { return nullptr; }

void onError(const clap_preset_discovery_metadata_receiver* r, int32_t osError, const char* message) {
    crawlerOf(r).out.errors.push_back(text(message) + " (error " + std::to_string(osError) + ")");
}

// Every call appends a new record, so two presets of the same name in one file stay separate;
// returning true lets the provider go on.
bool beginPreset(const clap_preset_discovery_metadata_receiver* r, const char* name, const char* loadKey) {
    Crawler& c = crawlerOf(r);
    CrawledPreset p;
    p.locationKind = c.kind;
    p.location = c.location;
    p.name = text(name);
    p.hasLoadKey = loadKey != nullptr;
    p.loadKey = text(loadKey);
    c.out.presets.push_back(std::move(p));
    return true;
}

void addPluginId(const clap_preset_discovery_metadata_receiver* r, const clap_universal_plugin_id* id) {
    // A null id is ignored without an error, while a call outside a preset is logged.
    if (CrawledPreset* p = presetOf(r, "add_plugin_id"); p && id) p->pluginIds.push_back({text(id->abi), text(id->id)});
}

void setSoundpackId(const clap_preset_discovery_metadata_receiver* r, const char*) {
    // The soundpack id, timestamps and extra info are not kept; these calls are only checked for
    // being inside a preset.
    presetOf(r, "set_soundpack_id");
}

void setFlags(const clap_preset_discovery_metadata_receiver* r, uint32_t flags) {
    if (CrawledPreset* p = presetOf(r, "set_flags")) {
        p->flagsSet = true;
        p->flags = flags;
    }
}

void addCreator(const clap_preset_discovery_metadata_receiver* r, const char* creator) {
    if (CrawledPreset* p = presetOf(r, "add_creator")) p->creators.push_back(text(creator));
}

void setDescription(const clap_preset_discovery_metadata_receiver* r, const char* description) {
    if (CrawledPreset* p = presetOf(r, "set_description")) p->description = text(description);
}

void setTimestamps(const clap_preset_discovery_metadata_receiver* r, clap_timestamp, clap_timestamp) {
    presetOf(r, "set_timestamps");
}

void addFeature(const clap_preset_discovery_metadata_receiver* r, const char* feature) {
    if (CrawledPreset* p = presetOf(r, "add_feature")) p->features.push_back(text(feature));
}

void addExtraInfo(const clap_preset_discovery_metadata_receiver* r, const char*, const char*) {
    presetOf(r, "add_extra_info");
}

bool hasDeclaredExtension(const fs::path& file, const PresetCrawl& crawl) {
    return std::any_of(crawl.filetypes.begin(), crawl.filetypes.end(), [&](const CrawledFiletype& f) {
        // An empty extension matches every file; otherwise the match is exact and case-sensitive,
        // e.g. "vxp" matches a.vxp but not a.VXP. With no filetypes declared, no file matches.
        return f.extension.empty() || file.extension() == "." + f.extension;
    });
}

// The files of a FILE location: the file itself, or a folder's matching
// files in name order.
std::vector<std::string> filesOf(const std::string& location, const PresetCrawl& crawl) {
    std::error_code error;
    // A path that is not a directory, including one that does not exist, is returned as the only
    // file, so get_metadata is still called for it.
    if (!fs::is_directory(location, error)) return {location};
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(location, error))
        if (e.is_regular_file(error) && hasDeclaredExtension(e.path(), crawl)) files.push_back(e.path().string());
    // Sorting full path strings makes the order independent of the directory iterator.
    std::sort(files.begin(), files.end());
    return files;
}

void getMetadata(const clap_preset_discovery_provider* provider, Crawler& c, uint32_t kind, const std::string& where,
                 bool hasLocation) {
    c.kind = kind;
    c.location = where;
    // The receiver lives on this stack frame, so a provider cannot use it after get_metadata
    // returns.
    const clap_preset_discovery_metadata_receiver receiver = {
        &c,          onError,       beginPreset,  addPluginId, setSoundpackId, setFlags,
        addCreator, setDescription, setTimestamps, addFeature,  addExtraInfo};
    if (!provider->get_metadata(provider, kind, hasLocation ? where.c_str() : nullptr, &receiver))
        c.out.errors.push_back("get_metadata failed for " + (hasLocation ? where : std::string("the plug-in")));
}

void crawlProvider(const clap_preset_discovery_provider* provider, Crawler& c) {
    // Locations before first belong to earlier providers; only those declared by this provider are
    // crawled.
    const size_t first = c.out.locations.size();
    if (!provider->init(provider)) {
        // A failed init is recorded and its locations skipped; crawlPresets still destroys the
        // provider.
        c.out.errors.push_back("provider " + text(provider->desc ? provider->desc->id : nullptr) + " failed to init");
        return;
    }
    // Loops over a copy, so locations appended while crawling neither invalidate the loop nor get
    // crawled.
    const std::vector<CrawledLocation> locations(c.out.locations.begin() + std::ptrdiff_t(first), c.out.locations.end());
    for (const CrawledLocation& l : locations) {
        if (l.kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE)
            for (const std::string& file : filesOf(l.location, c.out))
                getMetadata(provider, c, l.kind, file, true);
        else
            getMetadata(provider, c, l.kind, l.location, l.hasLocation);
    }
}

}  // namespace

Status crawlPresets(const Module& module, PresetCrawl& crawl, const char* factoryId) {
    // Reset first, so after a failure crawl holds only what came from providers before the failing
    // one.
    crawl = {};
    const auto* factory =
        static_cast<const clap_preset_discovery_factory*>(module.entry()->get_factory(factoryId));
    if (!factory) return failure(std::string("the module has no ") + factoryId);
    // Shared by every provider in turn; getMetadata sets kind and location before each call.
    Crawler c{crawl, 0, {}};
    const clap_preset_discovery_indexer indexer = {
        CLAP_VERSION, "vex test host", "Quorvel", "", "1.0", &c, declareFiletype, declareLocation, declareSoundpack,
        indexerExtension};
    for (uint32_t i = 0; i < factory->count(factory); ++i) {
        const clap_preset_discovery_provider_descriptor* d = factory->get_descriptor(factory, i);
        // A missing descriptor ends the whole crawl, leaving later providers unvisited.
        if (!d || !d->id) return failure("provider " + std::to_string(i) + " has no descriptor");
        crawl.providerIds.push_back(d->id);
        const clap_preset_discovery_provider* provider = factory->create(factory, &indexer, d->id);
        if (!provider) return failure(std::string("cannot create provider ") + d->id);
        crawlProvider(provider, c);
        // Destroyed even when its init failed.
        provider->destroy(provider);
    }
    return {};
}

}  // namespace vexhost
