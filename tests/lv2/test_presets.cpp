// Presets: a saved CLAP state handed to the bundle's writer becomes an LV2
// preset (pset:Preset) that a host finds, lists by its label and loads
// through lilv into the same setting and the same state text; and every
// factory preset of the built bundle loads.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/presets/presets.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "clap/vex_params.h"
#include "host/clap_host.h"
#include "tests/lv2/lv2_rig.h"
#include "tests/support/shell_text.h"

namespace {

namespace fs = std::filesystem;

constexpr double RATE = 48000.0;
constexpr uint32_t BLOCK = 256;

std::string clapStateText(const std::vector<vexhost::EventBytes>& events) {
    std::unique_ptr<vexhost::Instance> clap;
    EXPECT_TRUE(vexhost::openInstance(VEX50_CLAP, clap));
    EXPECT_TRUE(clap->flushParams(events));
    std::string text;
    EXPECT_TRUE(clap->saveState(text));
    return text;
}

// A bundle of its own in a fresh folder: the built module, the Turtle files
// written with the given presets.
struct PresetBundle {
    fs::path root;
    fs::path bundle;

    explicit PresetBundle(const std::vector<fs::path>& presets) {
        char pattern[] = "/tmp/vex50-lv2-presets-XXXXXX";
        root = mkdtemp(pattern);
        bundle = root / "vex50.lv2";
        fs::create_directories(bundle);
        fs::create_symlink(fs::path(VEX_LV2_BUNDLE) / "vex50.so", bundle / "vex50.so");
        std::string command = vextest::quoted(VEX_LV2_TTL) + " " + vextest::quoted(bundle.string());
        for (const fs::path& p : presets) {
            command += ' ';
            command += vextest::quoted(p.string());
        }
        status = std::system(command.c_str());
    }
    ~PresetBundle() { fs::remove_all(root); }

    int status = -1;
};

std::string text(LilvWorld* world, const LilvNode* subject, const char* predicate) {
    LilvNode* p = lilv_new_uri(world, predicate);
    LilvNode* value = lilv_world_get(world, subject, p, nullptr);
    const std::string t = lv2test::nodeText(value);
    lilv_node_free(value);
    lilv_node_free(p);
    return t;
}

TEST(Lv2Presets, ASavedStateBecomesAPresetThatLoads) {
    const std::string state =
        clapStateText({vexhost::paramValueEvent(0, P_TREBLE, 3.0), vexhost::paramValueEvent(0, P_CHANNEL, 1.0),
                       vexhost::paramValueEvent(0, P_REVERB, 4.5)});
    char pattern[] = "/tmp/vex50-preset-file-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path file = dir / "Clean Two.state";
    std::ofstream(file) << state;
    PresetBundle made({file});
    fs::remove_all(dir);
    ASSERT_EQ(made.status, 0);

    LilvWorld* world = lilv_world_new();
    LilvNode* bundleUri = lilv_new_file_uri(world, nullptr, (made.bundle.string() + "/").c_str());
    lilv_world_load_bundle(world, bundleUri);
    lilv_node_free(bundleUri);
    LilvNode* uri = lilv_new_uri(world, lv2test::STEREO);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    ASSERT_NE(plugin, nullptr);
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    lilv_node_free(presetClass);
    ASSERT_EQ(lilv_nodes_size(presets), 1u);
    const LilvNode* preset = lilv_nodes_get_first(presets);
    lilv_world_load_resource(world, preset);
    EXPECT_EQ(text(world, preset, "http://www.w3.org/2000/01/rdf-schema#label"), "Clean Two");
    {
        lv2test::Rig rig(world, plugin, RATE, BLOCK, BLOCK);
        ASSERT_TRUE(rig.ok());
        LilvState* loaded = lilv_state_new_from_world(world, rig.urids().map(), preset);
        ASSERT_NE(loaded, nullptr);
        rig.restore(loaded);
        lilv_state_free(loaded);
        EXPECT_EQ(rig.control("treble"), 3.0f);
        EXPECT_EQ(rig.control("channel"), 1.0f);
        EXPECT_EQ(rig.control("reverb"), 4.5f);
        rig.activate();
        const std::vector<float> silence(BLOCK, 0.0f);
        rig.run({silence.data(), silence.data()}, BLOCK);
        EXPECT_EQ(rig.savedStateText(), state);
    }
    lilv_nodes_free(presets);
    lilv_world_free(world);
}

// The factory bank of the build: as many presets as were configured, each
// restores through lilv into an instance whose ports and state agree.
TEST(Lv2Presets, EveryFactoryPresetLoads) {
    const LilvPlugin* plugin = lv2test::findPlugin(lv2test::STEREO);
    ASSERT_NE(plugin, nullptr);
    LilvNode* presetClass = lilv_new_uri(lv2test::world(), LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    lilv_node_free(presetClass);
    EXPECT_EQ(lilv_nodes_size(presets), unsigned(VEX_LV2_PRESET_COUNT));
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(lv2test::world(), preset);
        lv2test::Rig rig(lv2test::STEREO, RATE, BLOCK, BLOCK);
        LilvState* loaded = lilv_state_new_from_world(lv2test::world(), rig.urids().map(), preset);
        ASSERT_NE(loaded, nullptr) << lv2test::nodeText(preset);
        rig.restore(loaded);
        lilv_state_free(loaded);
        std::istringstream saved(rig.savedStateText());
        int params = 0;
        for (std::string line; std::getline(saved, line);) {
            const int id = std::atoi(line.c_str());
            if (id >= N_PARAMS || line.find('=') == std::string::npos) continue;
            EXPECT_EQ(rig.controlAt(uint32_t(id)), std::strtof(line.c_str() + line.find('=') + 1, nullptr))
                << lv2test::nodeText(preset) << " parameter " << id;
            ++params;
        }
        EXPECT_EQ(params, N_PARAMS) << lv2test::nodeText(preset);
    }
    lilv_nodes_free(presets);
}

}  // namespace
