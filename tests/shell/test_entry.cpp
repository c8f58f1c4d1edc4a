// The module as a host sees it: entry, factory, descriptor, extension table
// and the parameter table, all through the exported clap_entry.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "clap/vex_params.h"
#include "tests/shell/shell_fixture.h"

using shelltest::module;
using shelltest::openPlugin;

// The entry must report CLAP 1.2.2 and answer only the exact factory id, with the same factory
// pointer the fixture reaches. The factory lists one plugin, so index 1 gives null, and so does
// any id other than the plugin's own.
TEST(Entry, FactoryOffersExactlyOnePlugin) {
    auto mod = module();
    ASSERT_TRUE(mod);
    const clap_plugin_entry* entry = mod->entry();
    EXPECT_EQ(entry->clap_version.major, 1u);
    EXPECT_EQ(entry->clap_version.minor, 2u);
    EXPECT_EQ(entry->clap_version.revision, 2u);
    EXPECT_EQ(entry->get_factory("clap.plugin-factory"), mod->factory());
    // An id that only starts with the factory id must not match, so the lookup is an exact string
    // comparison.
    EXPECT_EQ(entry->get_factory("clap.plugin-factory.x"), nullptr);
    EXPECT_EQ(entry->get_factory("clap.preset-discovery-factory/2"), nullptr);

    const clap_plugin_factory* f = mod->factory();
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    EXPECT_NE(f->get_plugin_descriptor(f, 0), nullptr);
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    EXPECT_EQ(f->create_plugin(f, nullptr, "com.example.other"), nullptr);
    // A null id must also give null rather than be compared as a string.
    EXPECT_EQ(f->create_plugin(f, nullptr, nullptr), nullptr);
}

TEST(Entry, Descriptor) {
    auto mod = module();
    ASSERT_TRUE(mod);
    const clap_plugin_descriptor* d = mod->factory()->get_plugin_descriptor(mod->factory(), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "Tavrel VEX 50 Preamp");
    EXPECT_STREQ(d->vendor, "Quorvel");
    EXPECT_STREQ(d->version, "3.51");
    // The three link fields are empty strings, not null pointers, so a host can read them as C
    // strings.
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->description,
                 "Preamp simulation from schematic DRG 2207 with tube distortion, power amp feedback (presence) "
                 "and selectable tubes");
    // features is a null-terminated array: three tags, then nullptr at index 3.
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "audio-effect");
    EXPECT_STREQ(d->features[1], "distortion");
    EXPECT_STREQ(d->features[2], "stereo");
    EXPECT_EQ(d->features[3], nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 2u);
    // The id is what create compares against.
    const clap_plugin* p = mod->factory()->create_plugin(mod->factory(), nullptr, d->id);
    ASSERT_NE(p, nullptr);
    // desc must point at the very descriptor the factory returned, since the pointers are
    // compared.
    EXPECT_EQ(p->desc, d);
    // This instance came straight from create_plugin rather than through the fixture, so it is
    // destroyed here by hand.
    p->destroy(p);
}

TEST(Entry, ModuleExportsOnlyTheEntry) {
    // The built module is opened directly by its path, so dlsym can be asked about this handle's
    // symbols.
    void* h = dlopen(VEX_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_NE(dlsym(h, "clap_entry"), nullptr);
    // Internal names, in both plain and C++-mangled forms, must not resolve; clap_entry is the
    // only name expected to be visible.
    for (const char* name : {"pl_process", "_Z10pl_processPK11clap_pluginPK12clap_process", "DESC", "PD",
                             "_ZN3vex6EngineC1Ed"})
        EXPECT_EQ(dlsym(h, name), nullptr) << name;
    dlclose(h);
}

// Seven extension ids are answered. The configurable-ports table must be the same pointer under
// its /1 id and its draft1 id.
TEST(Entry, ExtensionTable) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    EXPECT_NE(inst->extension("clap.params"), nullptr);
    EXPECT_NE(inst->extension("clap.audio-ports"), nullptr);
    EXPECT_NE(inst->extension("clap.state"), nullptr);
    EXPECT_NE(inst->extension("clap.latency"), nullptr);
    EXPECT_NE(inst->extension("clap.configurable-audio-ports/1"), nullptr);
    EXPECT_EQ(inst->extension("clap.configurable-audio-ports/1"),
              inst->extension("clap.configurable-audio-ports.draft1"));
    EXPECT_NE(inst->extension("clap.gui"), nullptr);
    EXPECT_NE(inst->extension("clap.timer-support"), nullptr);
    // Lookups are exact: a suffixed id, an extension the plugin lacks and the empty string all
    // give null.
    EXPECT_EQ(inst->extension("clap.params.x"), nullptr);
    EXPECT_EQ(inst->extension("clap.note-ports"), nullptr);
    EXPECT_EQ(inst->extension(""), nullptr);
    ASSERT_TRUE(inst->latency());
    // This is the same 31 that the lifecycle tests expect as each engine's alignDelay after
    // activation.
    EXPECT_EQ(*inst->latency(), 31u);
}

// One expected row per parameter; choice decides which flag word the row must report.
struct ParamRow {
    const char* name;
    double min, max, def;
    bool choice;
};

// The table as documented for users; ids never change.
const ParamRow ROWS[N_PARAMS] = {
    {"Input jack", 0, 1, 0, true},
    {"Channel", 0, 1, 0, true},
    {"Preamp 1 Volume", 0, 10, 5.5, false},
    {"Preamp 2 Volume", 0, 10, 5.5, false},
    {"Preamp 1 Level (Preamp 1 only)", 0, 10, 5.5, false},
    {"Treble", 0, 10, 8, false},
    {"Middle", 0, 10, 1.5, false},
    {"Bass", 0, 10, 8, false},
    {"Master Volume", 0, 10, 8, false},
    {"Mid Boost (S105)", 0, 1, 1, true},
    {"Top Boost (S104)", 0, 1, 1, true},
    {"Bass Boost (pull switch)", 0, 1, 1, true},
    {"Bass mod", 0, 1, 1, true},
    {"Signal tap (amp: FX loop + power amp, Presence)", 0, 1, 1, true},
    {"Volume/Treble/Bass pot taper", 0, 2, 0, true},
    {"Output level (dB)", -36, 24, 0, false},
    {"Tube distortion", 0, 1, 1, true},
    {"Instrument level (mV peak)", 1, 5000, 100, false},
    {"Oversampling (distortion)", 0, 2, 1, true},
    {"Presence", 0, 10, 1.5, false},
    {"Tube V101", 0, 4, 3, true},
    {"Tube V102", 0, 4, 3, true},
    {"Tube V103", 0, 4, 3, true},
    {"Speaker (15\" CB158, Portaflex-size vented box)", 0, 1, 0, true},
    {"Soft (mod: C3 at V101B removed)", 0, 1, 1, true},
    {"Late (mod: 2.2 MOhm before Preamp 2 Volume)", 0, 1, 0, true},
    {"Power tube mismatch (%)", 0, 10, 8, false},
    {"Eco (2x: power amp at base rate, about 1/3 less CPU)", 0, 1, 0, true},
    {"Reverb (needs signal tap: amp)", 0, 10, 0, false},
    {"Reverb tank nonlinearity (0 = linear)", 0, 10, 5, false},
    {"Input reference", 0, 1, 0, true},
};

// Row index, clap id and parameter index coincide: ids run from 0 to N_PARAMS - 1 with no gaps.
// Every row shares one module string, and a fresh instance holds each default.
TEST(Params, TableThroughTheHost) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    // ASSERT, so that a count differing from the table stops the test before rows are indexed.
    ASSERT_EQ(inst->paramCount(), std::size(ROWS));
    for (uint32_t i = 0; i < std::size(ROWS); ++i) {
        SCOPED_TRACE(ROWS[i].name);
        const auto info = inst->paramInfo(i);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->id, i);
        EXPECT_EQ(info->name, ROWS[i].name);
        EXPECT_EQ(info->module, "Tavrel VEX 50");
        EXPECT_EQ(info->minValue, ROWS[i].min);
        EXPECT_EQ(info->maxValue, ROWS[i].max);
        EXPECT_EQ(info->defaultValue, ROWS[i].def);
        // Choice rows expect 0x10021 and continuous rows 0x20; the choice word contains the
        // continuous word's bit.
        EXPECT_EQ(info->flags, ROWS[i].choice ? 0x10021u : 0x20u);
        EXPECT_EQ(inst->paramValue(i), ROWS[i].def);
    }
    // N_PARAMS is one past the last id, so all four lookups must refuse it.
    EXPECT_FALSE(inst->paramInfo(N_PARAMS));
    EXPECT_FALSE(inst->paramValue(N_PARAMS));
    EXPECT_FALSE(inst->valueToText(N_PARAMS, 0.0));
    EXPECT_FALSE(inst->textToValue(N_PARAMS, "1"));
}

TEST(Params, InfoIsClearedAndCookieNull) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    const auto* params = inst->extension<clap_plugin_params>("clap.params");
    ASSERT_NE(params, nullptr);
    clap_param_info info;
    // Every byte is poisoned first, so any field that get_info leaves unwritten would still read
    // as 0x5a.
    std::memset(&info, 0x5a, sizeof info);
    // P_TREBLE is passed as an index; this works only because indices and ids coincide, as the
    // table test checks.
    ASSERT_TRUE(params->get_info(inst->plugin(), P_TREBLE, &info));
    EXPECT_EQ(info.cookie, nullptr);
    // Nothing of the poisoned bytes survives behind the strings.
    EXPECT_EQ(info.name[sizeof info.name - 1], 0);
    EXPECT_EQ(info.module[sizeof info.module - 1], 0);
}
