// The editor's preset control played with a real pointer and keyboard
// (XTest) on a shown editor of the real plug-in: the list, the arrows,
// saving under a typed name, and the mark of a moved control. The player's
// folder is a fresh directory per test; what the editor saved is read back
// with the preset reader, and what it loaded is checked on the parameter
// values the host sees.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "preset/preset.h"
#include "tests/editor/editor_rig.h"

// Xlib last: it defines names (None, Status) as macros that gtest and the
// test host use.
#include "editor/preset_control.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using vexpreset::Entry;
using vexpreset::Preset;

constexpr unsigned long AMBER = 0xE8B04A;

class PresetControl : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        home = fs::temp_directory_path() / ("vex-preset-ui-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        folder = vexpreset::playerFolder();
        xtest::forgetErrors();
        rig = std::make_unique<xtest::EditorRig>();
        ASSERT_TRUE(rig->ready());
    }
    void TearDown() override {
        if (!rig) return;
        EXPECT_EQ(xtest::errorsSeen(), 0) << "an X error escaped";
        rig.reset();
        fs::remove_all(home);
    }

    void clickLower(const vexgui::Box& b) { clickAt(b.x + b.w / 2, b.y + b.h / 2); }
    void clickAt(double X, double Y) {
        rig->click(rig->lowerX(X), rig->lowerY(Y));
        tick();
    }
    void tick() {
        XSync(rig->display(), False);
        rig->plugin().fireTimers();
        XSync(rig->display(), False);
    }
    void stroke(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(rig->display(), sym);
        XTestFakeKeyEvent(rig->display(), code, True, CurrentTime);
        XTestFakeKeyEvent(rig->display(), code, False, CurrentTime);
    }
    void key(KeySym sym) {
        stroke(sym);
        tick();
    }
    // Empties the name field (it opens with the current name) and types
    // lower-case letters and spaces.
    void typeName(const std::string& name) {
        for (int i = 0; i < 40; ++i) stroke(XK_BackSpace);
        for (char c : name) stroke(c == ' ' ? XK_space : KeySym(c));
        tick();
    }

    // True when every tone control the host sees holds the preset's value.
    bool holds(const Preset& p) const {
        for (int id = 0; id < N_PARAMS; ++id)
            if (vexpreset::isTone(id) && rig->param(id) != p.values[id]) return false;
        return true;
    }
    bool settlesOn(const Preset& p) {
        return xtest::tickUntil(rig->plugin(), rig->display(), [&] { return holds(p); });
    }
    unsigned long markPixel() const {
        return xtest::pixelAt(rig->display(), rig->editorWindow(), rig->lowerX(vexgui::MOVED_MARK_X),
                              rig->lowerY(vexgui::MOVED_MARK_Y));
    }
    std::optional<Preset> saved(const std::string& name) const {
        return vexpreset::readPresetFile(vexpreset::presetPath(folder, name));
    }
    std::vector<vexgui::PresetChoice> choices() const {
        std::vector<vexgui::PresetChoice> list;
        for (const Entry& e : vexpreset::allPresets(folder))
            list.push_back({e.preset.name, e.preset.category, e.origin == vexpreset::Origin::Player});
        return list;
    }

    fs::path home;
    std::string folder;
    std::unique_ptr<xtest::EditorRig> rig;
};

const std::vector<Entry>& bank() { return vexpreset::factoryBank(); }

// The list opens on a click on the name, shows the bank under its category
// headings, and a click on a row loads that preset (the player's guitar
// stays: the instrument level is not part of a preset).
TEST_F(PresetControl, ListOpensAndPicks) {
    const double level = rig->param(P_INST_LEVEL);
    clickLower(vexgui::PRESET_NAME);
    const std::vector<vexgui::ListRow> rows = vexgui::presetListRows(choices());
    ASSERT_EQ(rows.front().choice, -1) << "the list starts with a heading";
    const Entry& wanted = bank()[bank().size() / 2];
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const vexgui::ListRow& r) { return r.text == wanted.preset.name; });
    ASSERT_NE(row, rows.end());
    EXPECT_NE(xtest::pixelAt(rig->display(), rig->editorWindow(), rig->lowerX(row->box.x + 2), rig->lowerY(row->box.y + 2)), 0x191B1Ful)
        << "no list drawn over the control strip";
    clickAt(row->box.x + row->box.w / 2, row->box.y + row->box.h / 2);
    EXPECT_TRUE(settlesOn(wanted.preset)) << wanted.preset.name;
    EXPECT_EQ(rig->param(P_INST_LEVEL), level);
}

// The arrows step through the bank in list order and wrap at both ends.
TEST_F(PresetControl, ArrowsStepThroughTheBank) {
    clickLower(vexgui::PRESET_NEXT);
    EXPECT_TRUE(settlesOn(bank()[0].preset)) << "next from the defaults";
    clickLower(vexgui::PRESET_NEXT);
    EXPECT_TRUE(settlesOn(bank()[1].preset));
    clickLower(vexgui::PRESET_PREV);
    EXPECT_TRUE(settlesOn(bank()[0].preset));
    clickLower(vexgui::PRESET_PREV);
    EXPECT_TRUE(settlesOn(bank().back().preset)) << "previous wraps to the end";
}

// SAVE, a typed name and Enter write the current tone into the player's
// folder; Escape closes the field and writes nothing.
TEST_F(PresetControl, SaveWritesAndEscapeCancels) {
    clickLower(vexgui::PRESET_NEXT);
    clickLower(vexgui::PRESET_NEXT);
    ASSERT_TRUE(settlesOn(bank()[1].preset));
    clickLower(vexgui::PRESET_SAVE);
    typeName("quiet one");
    key(XK_Return);
    const auto written = saved("quiet one");
    ASSERT_TRUE(written) << "no file in " << folder;
    EXPECT_EQ(written->name, "quiet one");
    EXPECT_TRUE(holds(*written));

    clickLower(vexgui::PRESET_SAVE);
    typeName("never");
    key(XK_Escape);
    key(XK_Return);  // the field is closed: nothing to save
    EXPECT_FALSE(fs::exists(vexpreset::presetPath(folder, "never")));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "a stray file";
}

// A name that exists asks first: Escape keeps the old file, a second Enter
// replaces it.
TEST_F(PresetControl, ExistingNameAsksBeforeOverwriting) {
    Preset old = vexpreset::defaultPreset("taken", "Mine");
    old.values[P_TREBLE] = 1;
    ASSERT_TRUE(vexpreset::savePreset(folder, old));
    clickLower(vexgui::PRESET_NEXT);
    ASSERT_TRUE(settlesOn(bank()[0].preset));
    ASSERT_NE(bank()[0].preset.values[P_TREBLE], 1);

    clickLower(vexgui::PRESET_SAVE);
    typeName("taken");
    key(XK_Return);
    EXPECT_EQ(saved("taken")->values[P_TREBLE], 1) << "replaced without asking";
    key(XK_Escape);
    EXPECT_EQ(saved("taken")->values[P_TREBLE], 1) << "Escape at the question replaced it";

    clickLower(vexgui::PRESET_SAVE);
    typeName("taken");
    key(XK_Return);
    key(XK_Return);
    EXPECT_TRUE(holds(*saved("taken"))) << "the second Enter did not replace it";
}

// The dot in the name box lights when a control moves after a load.
TEST_F(PresetControl, MovedMarkAfterAKnobTurn) {
    clickLower(vexgui::PRESET_NEXT);
    ASSERT_TRUE(settlesOn(bank()[0].preset));
    tick();
    EXPECT_NE(markPixel(), AMBER) << "marked before anything moved";
    rig->click(rig->photoX(1145.3), rig->photoY(168.6), 4);  // wheel up over TREBLE
    EXPECT_TRUE(xtest::tickUntil(rig->plugin(), rig->display(), [&] { return markPixel() == AMBER; }))
        << "no mark after the treble moved";
}

}  // namespace
