// The bundle as an LV2 host finds it through LV2_PATH: both plug-ins and
// the UI, every port with the CLAP parameter's range, default and choices,
// symbols that stay what saved sessions know, and lv2info's listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "clap/vex_params.h"
#include "host/clap_host.h"
#include "tests/lv2/lv2_rig.h"
#include "tests/support/shell_text.h"

namespace {

using lv2test::findPlugin;
using lv2test::nodeText;
using lv2test::world;

// Sessions and presets store control values by these symbols: a change
// here breaks every saved session.
const char* const SYMBOLS[] = {
    "input_jack",      "channel",          "preamp_1_volume", "preamp_2_volume",
    "preamp_1_level",  "treble",           "middle",          "bass",
    "master_volume",   "mid_boost",        "top_boost",       "bass_boost",
    "bass_mod",        "signal_tap",       "volume_treble_bass_pot_taper", "output_level",
    "tube_distortion", "instrument_level", "oversampling",    "presence",
    "tube_v101",       "tube_v102",        "tube_v103",       "speaker",
    "soft",            "late",             "power_tube_mismatch", "eco",
    "reverb",          "reverb_tank_nonlinearity", "input_reference",
};

// Owns one URI node of the process world and frees it on scope exit, so an assertion that returns
// early does not leak it.
struct Node {
    LilvNode* node;
    explicit Node(const char* uri) : node(lilv_new_uri(world(), uri)) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

// A failed open is recorded as a test failure, and the returned pointer is then null, which the
// caller checks.
std::unique_ptr<vexhost::Instance> clapInstance() {
    std::unique_ptr<vexhost::Instance> instance;
    EXPECT_TRUE(vexhost::openInstance(VEX50_CLAP, instance));
    return instance;
}

// For each variant it checks a name starting with the expected title, exactly one UI, and that
// this UI is of X11 type with the shared UI URI.
TEST(Lv2Bundle, BothPluginsAndTheUiAreFound) {
    for (const char* uri : {lv2test::STEREO, lv2test::MONO}) {
        const LilvPlugin* p = findPlugin(uri);
        ASSERT_NE(p, nullptr) << uri;
        LilvNode* name = lilv_plugin_get_name(p);
        EXPECT_EQ(nodeText(name).rfind("Tavrel VEX 50 Preamp", 0), 0u) << uri;
        lilv_node_free(name);
        LilvUIs* uis = lilv_plugin_get_uis(p);
        ASSERT_EQ(lilv_uis_size(uis), 1u) << uri;
        const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
        Node x11("http://lv2plug.in/ns/extensions/ui#X11UI");
        EXPECT_TRUE(lilv_ui_is_a(ui, x11.node));
        EXPECT_EQ(nodeText(lilv_ui_get_uri(ui)), "http://quorvel.com/lv2/vex50#ui");
        lilv_uis_free(uis);
    }
}

TEST(Lv2Bundle, AudioPortsOfEachVariant) {
    Node audio(LV2_CORE__AudioPort), input(LV2_CORE__InputPort), output(LV2_CORE__OutputPort);
    // Stereo takes two inputs and mono one; both have two outputs.
    const struct {
        const char* uri;
        uint32_t ins, outs;
    } cases[] = {{lv2test::STEREO, 2, 2}, {lv2test::MONO, 1, 2}};
    for (const auto& c : cases) {
        const LilvPlugin* p = findPlugin(c.uri);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, audio.node, input.node, nullptr), c.ins) << c.uri;
        EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, audio.node, output.node, nullptr), c.outs) << c.uri;
        // The total is the controls, plus the latency and freewheel ports, plus the audio ports:
        // N_PARAMS + 6 for stereo and N_PARAMS + 5 for mono.
        EXPECT_EQ(lilv_plugin_get_num_ports(p), uint32_t(N_PARAMS) + 2 + c.ins + c.outs) << c.uri;
    }
}

// Every control port against the CLAP plug-in's own parameter info, read
// through the CLAP host library: range, default, and for choice parameters
// the scale points with the plug-in's choice names.
TEST(Lv2Bundle, ControlPortsMatchTheClapParameters) {
    auto clap = clapInstance();
    ASSERT_TRUE(clap);
    const LilvPlugin* p = findPlugin(lv2test::STEREO);
    ASSERT_NE(p, nullptr);
    Node toggled(LV2_CORE__toggled), enumeration(LV2_CORE__enumeration), integer(LV2_CORE__integer);
    // The first N_PARAMS port indices equal the CLAP parameter ids, so each port is checked
    // against the parameter with its index, and its symbol against the fixed table.
    for (uint32_t id = 0; id < uint32_t(N_PARAMS); ++id) {
        const auto info = clap->paramInfo(id);
        ASSERT_TRUE(info);
        const LilvPort* port = lilv_plugin_get_port_by_index(p, id);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(nodeText(lilv_port_get_symbol(p, port)), SYMBOLS[id]);
        LilvNode* name = lilv_port_get_name(p, port);
        EXPECT_EQ(nodeText(name), info->name);
        lilv_node_free(name);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        // lilv allocates the three nodes, so each is freed after the comparison; values are
        // compared as floats because that is how the port holds them.
        lilv_port_get_range(p, port, &def, &min, &max);
        EXPECT_FLOAT_EQ(lilv_node_as_float(def), float(info->defaultValue)) << info->name;
        EXPECT_FLOAT_EQ(lilv_node_as_float(min), float(info->minValue)) << info->name;
        EXPECT_FLOAT_EQ(lilv_node_as_float(max), float(info->maxValue)) << info->name;
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);

        const bool choice = info->flags & CLAP_PARAM_IS_ENUM;
        // An enum whose values 0 and 1 read Off and On must be a toggle, and any other enum must
        // be an integer enumeration; a non-enum carries none of the three properties.
        const bool onOff = choice && clap->valueToText(id, 0) == "Off" && clap->valueToText(id, 1) == "On";
        EXPECT_EQ(lilv_port_has_property(p, port, toggled.node), onOff) << info->name;
        EXPECT_EQ(lilv_port_has_property(p, port, enumeration.node), choice && !onOff) << info->name;
        EXPECT_EQ(lilv_port_has_property(p, port, integer.node), choice && !onOff) << info->name;
        if (!choice || onOff) continue;
        LilvScalePoints* points = lilv_port_get_scale_points(p, port);
        ASSERT_NE(points, nullptr) << info->name;
        // One scale point per whole value in the range: a parameter from 0 to 3 needs four points.
        EXPECT_EQ(lilv_scale_points_size(points), size_t(info->maxValue - info->minValue + 1)) << info->name;
        LILV_FOREACH(scale_points, i, points) {
            const LilvScalePoint* sp = lilv_scale_points_get(points, i);
            const double v = lilv_node_as_float(lilv_scale_point_get_value(sp));
            // Each label must match the CLAP plug-in's text for that value.
            EXPECT_EQ(nodeText(lilv_scale_point_get_label(sp)), clap->valueToText(id, v)) << info->name;
        }
        lilv_scale_points_free(points);
    }
}

TEST(Lv2Bundle, LatencyFreewheelAndUnits) {
    const LilvPlugin* p = findPlugin(lv2test::STEREO);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(lilv_plugin_has_latency(p));
    // The latency port sits right after the controls, at index N_PARAMS.
    EXPECT_EQ(lilv_plugin_get_latency_port_index(p), uint32_t(N_PARAMS));
    Node freewheel(LV2_CORE__freeWheeling), control(LV2_CORE__ControlPort), input(LV2_CORE__InputPort);
    // The freewheel input is found by its designation, not by its index, and must carry the symbol
    // the rig relies on.
    const LilvPort* fw = lilv_plugin_get_port_by_designation(p, input.node, freewheel.node);
    ASSERT_NE(fw, nullptr);
    EXPECT_EQ(nodeText(lilv_port_get_symbol(p, fw)), "freewheel");

    Node unit("http://lv2plug.in/ns/extensions/units#unit");
    const struct {
        uint32_t id;
        const char* unit;
    } units[] = {{P_OUTPUT_LEVEL, "http://lv2plug.in/ns/extensions/units#db"},
                 {P_MISMATCH, "http://lv2plug.in/ns/extensions/units#pc"}};
    // Each listed port must carry exactly one unit, and it must be the expected one.
    for (const auto& u : units) {
        LilvNodes* values = lilv_port_get_value(p, lilv_plugin_get_port_by_index(p, u.id), unit.node);
        ASSERT_EQ(lilv_nodes_size(values), 1u) << u.id;
        EXPECT_EQ(nodeText(lilv_nodes_get_first(values)), u.unit);
        lilv_nodes_free(values);
    }
}

// Runs a shell command and returns everything it wrote to standard output, read in 4 KiB pieces;
// the result is empty if the pipe cannot be opened, and the exit status is not looked at.
std::string commandOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    pclose(pipe);
    return text;
}

// lv2info (lilv's own tool) lists every port of both plug-ins by symbol.
TEST(Lv2Bundle, Lv2infoListsEveryPort) {
    for (const char* uri : {lv2test::STEREO, lv2test::MONO}) {
        // The URI is quoted for the shell and lv2info's errors are discarded, so a missing tool
        // shows up only as missing lines.
        const std::string listing = commandOutput("lv2info " + vextest::quoted(uri) + " 2>/dev/null");
        const LilvPlugin* p = findPlugin(uri);
        ASSERT_NE(p, nullptr);
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports(p); ++i) {
            const std::string symbol = nodeText(lilv_port_get_symbol(p, lilv_plugin_get_port_by_index(p, i)));
            // The whole line, with its padding and newline, is matched, so a symbol that is only
            // the start of another symbol does not count.
            EXPECT_NE(listing.find("Symbol:      " + symbol + "\n"), std::string::npos)
                << uri << " port " << i << " " << symbol;
            EXPECT_NE(listing.find("Port " + std::to_string(i) + ":"), std::string::npos) << uri << " port " << i;
        }
    }
}

}  // namespace
