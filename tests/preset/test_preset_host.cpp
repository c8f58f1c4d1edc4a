// Preset discovery and loading through the built module's entry, as a host
// does: a crawl from a fresh load with no instance, loading every factory
// preset and a player's file, refusing a broken one, and a preset saved into
// the player's folder found by the next crawl and loaded into another
// instance.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "host/clap_host.h"
#include "host/preset_crawl.h"
#include "preset/preset.h"

namespace {

namespace fs = std::filesystem;
using vexhost::CrawledPreset;

// The two kinds of location of CLAP preset discovery: inside the plug-in, and a file path.
constexpr uint32_t PLUGIN_KIND = CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN;
constexpr uint32_t FILE_KIND = CLAP_PRESET_DISCOVERY_LOCATION_FILE;

// Each call opens the built module from VEX_CLAP_PATH; on failure the test is marked failed and
// the pointer may be empty.
std::shared_ptr<vexhost::Module> openFresh() {
    std::shared_ptr<vexhost::Module> m;
    const vexhost::Status s = vexhost::openModule(VEX_CLAP_PATH, m);
    EXPECT_TRUE(s.ok) << s.message;
    return m;
}

// The player's folder of this test: $XDG_DATA_HOME pointed at a fresh
// temporary tree, removed after.
struct PlayerHome {
    // The process id keeps parallel test processes apart; remove_all clears a tree left from an
    // earlier run.
    fs::path home = fs::temp_directory_path() / ("vex-preset-host-" + std::to_string(::getpid()));
    fs::path folder = home / "vex50" / "presets";
    PlayerHome() {
        fs::remove_all(home);
        // Set before a module is opened, so the module's player folder resolves under this tree.
        setenv("XDG_DATA_HOME", home.c_str(), 1);
    }
    ~PlayerHome() { fs::remove_all(home); }
    std::string write(const std::string& name, const std::string& text) const {
        // The folder is made only when a file is written, so a test that writes none has no
        // folder.
        fs::create_directories(folder);
        const fs::path path = folder / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << text;
        return path.string();
    }
};

std::unique_ptr<vexhost::Instance> instanceOf(vexhost::Module& m) {
    std::unique_ptr<vexhost::Instance> inst;
    const vexhost::Status s = m.createInstance(inst);
    EXPECT_TRUE(s.ok) << s.message;
    return inst;
}

// A linear search by display name; on no match the test is marked failed and CLAP_INVALID_ID is
// returned, so the caller still gets a value.
clap_id idOf(const vexhost::Instance& inst, const std::string& name) {
    for (const vexhost::ParamInfo& p : inst.params())
        if (p.name == name) return p.id;
    ADD_FAILURE() << "no parameter " << name;
    return CLAP_INVALID_ID;
}

// The instrument level, input reference, oversampling and eco set away
// from their defaults: a preset must leave them so.
const std::map<std::string, double> PLAYER_SETTINGS = {{"Instrument level (mV peak)", 321.0},
                                                      {"Input reference", 1.0},
                                                      {"Oversampling (distortion)", 2.0},
                                                      {"Eco (2x: power amp at base rate, about 1/3 less CPU)", 1.0}};

void setPlayerSettings(vexhost::Instance& inst) {
    std::vector<vexhost::EventBytes> events;
    // All four values are sent as events at time 0 in one flush.
    for (const auto& [name, value] : PLAYER_SETTINGS) events.push_back(vexhost::paramValueEvent(0, idOf(inst, name), value));
    ASSERT_TRUE(inst.flushParams(events));
}

void expectPlayerSettingsKept(const vexhost::Instance& inst, const std::string& label) {
    // Exact equality: a load must leave each one as set.
    for (const auto& [name, value] : PLAYER_SETTINGS) EXPECT_EQ(inst.paramValue(idOf(inst, name)), value) << label << ": " << name;
}

// Every "name=value" line of a preset's text whose name is a parameter, as
// the plug-in's own text conversion reads the value.
void expectValuesOfText(const vexhost::Instance& inst, const std::string& text, const std::string& label) {
    std::istringstream lines(text);
    std::string line;
    int checked = 0;
    for (const vexhost::ParamInfo& p : inst.params()) {
        // clear resets the end-of-file flag left by the previous pass, so seekg(0) can rewind and
        // every parameter scans every line.
        lines.clear();
        lines.seekg(0);
        while (std::getline(lines, line)) {
            // Only lines whose key is exactly this parameter's name followed by '=' are taken.
            if (line.rfind(p.name + "=", 0) != 0) continue;
            const auto want = inst.textToValue(p.id, line.substr(p.name.size() + 1));
            ASSERT_TRUE(want) << label << ": " << line;
            // The plug-in's own textToValue gives the expected value, clamped to the parameter's
            // range before comparison.
            EXPECT_EQ(inst.paramValue(p.id), std::clamp(*want, p.minValue, p.maxValue)) << label << ": " << line;
            ++checked;
        }
    }
    // At least one line must have matched, so a text with no known keys cannot pass unchecked.
    EXPECT_GT(checked, 0) << label;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    // A missing file gives an empty string, which then fails the checked-count test.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(PresetDiscovery, AFreshLoadCrawlsTheBankAndThePlayersFolderConsistentWithTheDescriptor) {
    PlayerHome player;
    // One good preset, one with no preset-name and one with another extension.
    player.write("Mine.vexpreset", "preset-name=Mine\ncategory=My sounds\ncomment=Made at home\nTreble=3\n");
    player.write("broken.vexpreset", "Treble=3\n");
    player.write("notes.txt", "preset-name=not a preset\n");
    auto m = openFresh();
    ASSERT_TRUE(m);
    // The draft id and the final id return the same factory.
    EXPECT_EQ(m->entry()->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID),
              m->entry()->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT));
    const std::string pluginId = m->descriptors().at(0)->id;

    vexhost::PresetCrawl crawl;
    ASSERT_TRUE(vexhost::crawlPresets(*m, crawl));
    ASSERT_EQ(crawl.providerIds.size(), 1u);
    ASSERT_EQ(crawl.filetypes.size(), 1u);
    EXPECT_EQ(crawl.filetypes[0].extension, "vexpreset");
    // Two locations: the factory content inside the plug-in, with no path, and the player's folder
    // as user content.
    ASSERT_EQ(crawl.locations.size(), 2u);
    EXPECT_EQ(crawl.locations[0].kind, PLUGIN_KIND);
    EXPECT_FALSE(crawl.locations[0].hasLocation);
    EXPECT_EQ(crawl.locations[0].flags, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    EXPECT_EQ(crawl.locations[1].kind, FILE_KIND);
    EXPECT_EQ(crawl.locations[1].location, player.folder.string());
    EXPECT_EQ(crawl.locations[1].flags, CLAP_PRESET_DISCOVERY_IS_USER_CONTENT);
    // The broken file is reported, and nothing else.
    ASSERT_EQ(crawl.errors.size(), 2u);
    // The file with no preset-name is the first error reported.
    EXPECT_NE(crawl.errors[0].find("no preset-name"), std::string::npos) << crawl.errors[0];

    size_t factory = 0;
    for (const CrawledPreset& p : crawl.presets) {
        const bool isFactory = p.locationKind == PLUGIN_KIND;
        factory += isFactory;
        EXPECT_FALSE(p.name.empty());
        // Only factory presets carry a load key; the player's file is found by its location.
        EXPECT_EQ(p.hasLoadKey, isFactory) << p.name;
        ASSERT_EQ(p.pluginIds.size(), 1u) << p.name;
        EXPECT_EQ(p.pluginIds[0].abi, "clap");
        EXPECT_EQ(p.pluginIds[0].id, pluginId);
        EXPECT_TRUE(p.flagsSet);
        EXPECT_EQ(p.flags, isFactory ? CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT : CLAP_PRESET_DISCOVERY_IS_USER_CONTENT);
        EXPECT_FALSE(p.description.empty()) << p.name;
        EXPECT_EQ(p.features.size(), 2u) << p.name;
    }
    EXPECT_GE(factory, 16u);
    // Exactly one player preset is listed: the broken file and the .txt are not, and the good one
    // comes last.
    ASSERT_EQ(crawl.presets.size(), factory + 1);
    const CrawledPreset& mine = crawl.presets.back();
    EXPECT_EQ(mine.name, "Mine");
    EXPECT_EQ(mine.location, (player.folder / "Mine.vexpreset").string());
    EXPECT_EQ(mine.description, "Made at home");
    // The features are "audio-effect" and the category in lower case.
    EXPECT_EQ(mine.features, (std::vector<std::string>{"audio-effect", "my sounds"}));
}

TEST(PresetLoad, EveryFactoryPresetLoadsByItsKeyAndKeepsThePlayersSettings) {
    PlayerHome player;
    auto m = openFresh();
    ASSERT_TRUE(m);
    vexhost::PresetCrawl crawl;
    ASSERT_TRUE(vexhost::crawlPresets(*m, crawl));
    auto inst = instanceOf(*m);
    ASSERT_TRUE(inst);
    setPlayerSettings(*inst);
    for (const CrawledPreset& p : crawl.presets) {
        // Clearing the record keeps the calls checked below to this load alone.
        inst->clearCalls();
        ASSERT_TRUE(inst->loadPreset(PLUGIN_KIND, "", p.loadKey)) << p.loadKey;
        const vexhost::HostCalls calls = inst->calls();
        ASSERT_EQ(calls.presetLoads.size(), 1u) << p.loadKey;
        EXPECT_TRUE(calls.presetLoads[0].ok);
        EXPECT_EQ(calls.presetLoads[0].locationKind, PLUGIN_KIND);
        EXPECT_EQ(calls.presetLoads[0].loadKey, p.loadKey);
        // Each successful load asks the host for exactly one rescan of values.
        EXPECT_EQ(calls.rescans, std::vector<clap_param_rescan_flags>{CLAP_PARAM_RESCAN_VALUES}) << p.loadKey;
        // The expected values come from the bank's source file named after the load key.
        expectValuesOfText(*inst, readFile(std::string(VEX_BANK_DIR) + "/" + p.loadKey + ".vexpreset"), p.loadKey);
        expectPlayerSettingsKept(*inst, p.loadKey);
    }
    // The draft id reaches the same extension.
    EXPECT_EQ(inst->extension(CLAP_EXT_PRESET_LOAD), inst->extension(CLAP_EXT_PRESET_LOAD_COMPAT));
}

TEST(PresetLoad, APlayersFileLoadsWhatItSaysAndDefaultsTheRest) {
    PlayerHome player;
    const std::string text = "preset-name=By hand\nChannel=Preamp 2\nPreamp 2 Volume=3.25\nTreble=2\n";
    const std::string path = player.write("By hand.vexpreset", text);
    auto m = openFresh();
    auto inst = instanceOf(*m);
    ASSERT_TRUE(inst);
    // Bass is moved away from its default before the load; the file does not name it, so the load
    // puts it back to the default.
    ASSERT_TRUE(inst->flushParams({vexhost::paramValueEvent(0, idOf(*inst, "Bass"), 1.0)}));
    setPlayerSettings(*inst);
    inst->clearCalls();
    ASSERT_TRUE(inst->loadPreset(FILE_KIND, path, ""));
    expectValuesOfText(*inst, text, "file");
    const vexhost::ParamInfo bass = *inst->paramInfo(idOf(*inst, "Bass"));
    EXPECT_EQ(inst->paramValue(bass.id), bass.defaultValue);
    expectPlayerSettingsKept(*inst, "file");
    const vexhost::HostCalls calls = inst->calls();
    ASSERT_EQ(calls.presetLoads.size(), 1u);
    EXPECT_TRUE(calls.presetLoads[0].ok);
    EXPECT_EQ(calls.presetLoads[0].location, path);
    // A file load carries its path and an empty key.
    EXPECT_EQ(calls.presetLoads[0].loadKey, "");
}

TEST(PresetLoad, ABrokenOrMissingPresetChangesNothingAndTellsTheHostWhy) {
    PlayerHome player;
    struct Case {
        const char* label;
        uint32_t kind;
        std::string location, loadKey;
        int32_t osError;
        const char* reason;
    };
    const Case cases[] = {
        {"bad value", FILE_KIND, player.write("bad.vexpreset", "preset-name=Bad\nTreble=2\nBass=very\n"), "", 0,
         "line 3: cannot read \"very\""},
        {"missing file", FILE_KIND, (player.folder / "gone.vexpreset").string(), "", ENOENT, "gone.vexpreset"},
        {"unknown key", PLUGIN_KIND, "", "no-such-preset", 0, "no-such-preset"},
    };
    auto m = openFresh();
    auto inst = instanceOf(*m);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->flushParams({vexhost::paramValueEvent(0, idOf(*inst, "Treble"), 4.5)}));
    std::string before;
    // The saved state, with Treble moved to 4.5, must come back byte for byte after every failed
    // load.
    ASSERT_TRUE(inst->saveState(before));
    for (const Case& c : cases) {
        inst->clearCalls();
        EXPECT_FALSE(inst->loadPreset(c.kind, c.location, c.loadKey)) << c.label;
        std::string after;
        ASSERT_TRUE(inst->saveState(after));
        EXPECT_EQ(after, before) << c.label;
        const vexhost::HostCalls calls = inst->calls();
        // A failed load asks for no rescan.
        EXPECT_TRUE(calls.rescans.empty()) << c.label;
        ASSERT_EQ(calls.presetLoads.size(), 1u) << c.label;
        const vexhost::PresetLoadRecord& r = calls.presetLoads[0];
        EXPECT_FALSE(r.ok) << c.label;
        EXPECT_EQ(r.locationKind, c.kind) << c.label;
        EXPECT_EQ(r.location, c.location) << c.label;
        EXPECT_EQ(r.loadKey, c.loadKey) << c.label;
        EXPECT_EQ(r.osError, c.osError) << c.label;
        EXPECT_NE(r.message.find(c.reason), std::string::npos) << c.label << ": " << r.message;
    }
}

TEST(PresetLoad, ASavedToneIsListedByTheNextCrawlAndLoadsIntoAnotherInstance) {
    PlayerHome player;
    auto m = openFresh();
    auto a = instanceOf(*m);
    auto b = instanceOf(*m);
    ASSERT_TRUE(a && b);
    // Start from a factory preset, then change two values so the tone matches no preset in the
    // bank.
    ASSERT_TRUE(a->loadPreset(PLUGIN_KIND, "", "everything-up"));
    ASSERT_TRUE(a->flushParams({vexhost::paramValueEvent(0, idOf(*a, "Middle"), 6.125),
                                vexhost::paramValueEvent(0, idOf(*a, "Tube V102"), 2.0)}));
    // The tone as a host sees it, saved the way the editor will save it.
    vexpreset::Preset tone = vexpreset::defaultPreset("Round trip", "Lead");
    // Every parameter is copied, the player settings too; the writer keeps only the tone
    // parameters.
    for (const vexhost::ParamInfo& p : a->params()) tone.values[p.id] = *a->paramValue(p.id);
    std::string path, why;
    // playerFolder follows the XDG_DATA_HOME set by PlayerHome, so the file lands in the test's
    // tree.
    ASSERT_TRUE(vexpreset::savePreset(vexpreset::playerFolder(), tone, &path, &why)) << why;

    vexhost::PresetCrawl crawl;
    // A second crawl by the same module must find the file saved after the first.
    ASSERT_TRUE(vexhost::crawlPresets(*m, crawl));
    const auto found = std::find_if(crawl.presets.begin(), crawl.presets.end(),
                                    [](const CrawledPreset& p) { return p.name == "Round trip"; });
    ASSERT_NE(found, crawl.presets.end());
    EXPECT_EQ(found->location, path);
    setPlayerSettings(*b);
    ASSERT_TRUE(b->loadPreset(found->locationKind, found->location, ""));
    for (const vexhost::ParamInfo& p : a->params()) {
        // The player settings are skipped here, since b had its own set and those must stay.
        if (!PLAYER_SETTINGS.count(p.name)) {
            EXPECT_EQ(b->paramValue(p.id), a->paramValue(p.id)) << p.name;
        }
    }
    expectPlayerSettingsKept(*b, "round trip");
}
