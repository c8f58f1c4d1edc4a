// Presets: the factory bank travels in the bundle as LV2 presets
// (pset:Preset). A host finds each one under the preset's name and loading
// it through lilv sets the tone ports to the values of the bank's file, read
// here from the source folder on its own; the player's guitar and computer
// settings are no part of a preset and keep what they were.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/presets/presets.h>

#include <map>
#include <string>

#include "clap/vex_params.h"
#include "preset/preset.h"
#include "tests/lv2/lv2_rig.h"

namespace {

constexpr double RATE = 48000.0;
constexpr uint32_t BLOCK = 256;
constexpr char RDFS_LABEL[] = "http://www.w3.org/2000/01/rdf-schema#label";

// The plug-in's presets by label, each loaded into the world.
std::map<std::string, const LilvNode*> presetsByLabel(const LilvNodes* presets) {
    LilvWorld* world = lv2test::world();
    LilvNode* label = lilv_new_uri(world, RDFS_LABEL);
    std::map<std::string, const LilvNode*> byLabel;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(world, preset);
        LilvNode* name = lilv_world_get(world, preset, label, nullptr);
        byLabel[lv2test::nodeText(name)] = preset;
        lilv_node_free(name);
    }
    lilv_node_free(label);
    return byLabel;
}

// A control value no preset gives, to see which ports a preset leaves alone.
float untouchedMark(const LilvPlugin* plugin, const LilvPort* port) {
    LilvNode* max = nullptr;
    lilv_port_get_range(plugin, port, nullptr, nullptr, &max);
    const float mark = lilv_node_as_float(max) + 1.0f;
    lilv_node_free(max);
    return mark;
}

TEST(Lv2Presets, EveryFactoryPresetLoadsItsToneOnly) {
    const std::vector<vexpreset::Entry> files = vexpreset::playerPresets(VEX_PRESET_DIR);
    ASSERT_FALSE(files.empty());
    const LilvPlugin* plugin = lv2test::findPlugin(lv2test::STEREO);
    ASSERT_NE(plugin, nullptr);
    LilvNode* presetClass = lilv_new_uri(lv2test::world(), LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    lilv_node_free(presetClass);
    const std::map<std::string, const LilvNode*> byLabel = presetsByLabel(presets);
    EXPECT_EQ(lilv_nodes_size(presets), files.size());
    EXPECT_EQ(byLabel.size(), files.size()) << "labels are not unique";

    for (const vexpreset::Entry& file : files) {
        const vexpreset::Preset& expected = file.preset;
        const auto found = byLabel.find(expected.name);
        ASSERT_NE(found, byLabel.end()) << "no preset labelled \"" << expected.name << "\" (" << file.location << ")";
        lv2test::Rig rig(lv2test::STEREO, RATE, BLOCK, BLOCK);
        ASSERT_TRUE(rig.ok());
        std::map<int, float> marks;
        for (int id = 0; id < N_PARAMS; ++id) {
            if (vexpreset::isTone(id)) continue;
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, uint32_t(id));
            marks[id] = untouchedMark(plugin, port);
            rig.control(lv2test::nodeText(lilv_port_get_symbol(plugin, port))) = marks[id];
        }
        ASSERT_FALSE(marks.empty());
        LilvState* loaded = lilv_state_new_from_world(lv2test::world(), rig.urids().map(), found->second);
        ASSERT_NE(loaded, nullptr) << expected.name;
        rig.restore(loaded);
        lilv_state_free(loaded);
        for (int id = 0; id < N_PARAMS; ++id) {
            const float want = vexpreset::isTone(id) ? float(expected.values[size_t(id)]) : marks[id];
            EXPECT_EQ(rig.controlAt(uint32_t(id)), want) << expected.name << ", parameter " << id;
        }
    }
    lilv_nodes_free(presets);
}

}  // namespace
