// Knob and switch mappings, hit tests and the repaint signature of the
// editor record, on a record whose callables read and write a plain
// parameter array (no X server needed).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "clap/vex_params.h"
#include "editor/gui.h"
#include "editor/interaction.h"
#include "editor/panel_layout.h"

namespace {

// The parameters the panel touches, with their ranges and defaults.
struct Range {
    // setParam clamps every write to min..max, and def is the value SetUp starts each test from.
    double min, max, def;
};

Range rangeOf(int i) {
    switch (i) {
        case P_TAPER: return {0, 2, 0};
        case P_OUTPUT_LEVEL: return {-36, 24, 0};
        case P_INST_LEVEL: return {1, 5000, 100};
        case P_OVERSAMPLING: return {0, 2, 1};
        case P_TUBE_V101:
        case P_TUBE_V102:
        case P_TUBE_V103: return {0, 4, 3};
        case P_VOLUME1:
        case P_VOLUME2:
        case P_LEVEL1:
        case P_TREBLE:
        case P_MIDDLE:
        case P_BASS:
        case P_MASTER:
        case P_PRESENCE:
        case P_MISMATCH:
        case P_REVERB:
        case P_REVERB_NONLIN: return {0, 10, 5};
        // Every parameter not listed ranges over 0..1 with default 0.
        default: return {0, 1, 0};
    }
}

class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < N_PARAMS; ++i) v[i] = rangeOf(i).def;
        gui.width = 1200;
        gui.height = 673;
        // The editor reads and writes the array v only through these callables, so a test sets
        // parameters by assigning to v and finds the panel's writes there.
        gui.getParam = [this](int i) { return v[i]; };
        // A write outside a parameter's range is stored clamped to that range.
        gui.setParam = [this](int i, double x) { v[i] = std::clamp(x, rangeOf(i).min, rangeOf(i).max); };
        // A fixed status line keeps the end of the signature predictable for the signature tests.
        gui.statusLine = [] { return std::string("status"); };
    }

    // Window pixels of a photograph point and of a lower-panel point.
    double s() const { return gui.width / 2430.0; }
    // Photograph points scale by width / 2430 and lower-panel points by width / 1200. At 1200
    // wide, a lower-panel unit is one pixel and a photograph unit is about 0.49 pixels.
    double t() const { return gui.width / 1200.0; }
    // The lower panel starts 358 photograph units down, so lowerY(72) at 1200 wide is 358 × 0.494
    // + 72 ≈ 248.8 pixels.
    double lowerY(double Y) const { return 358.0 * s() + Y * t(); }

    // Indexed by parameter id; SetUp fills it with the defaults.
    double v[N_PARAMS] = {};
    vexgui::Gui gui;
};

TEST_F(Panel, WheelStepsAndLimits) {
    struct Row {
        const char* label;
        int knob, param;
        double before, step, after;
    } rows[] = {
        {"treble 8.0 up", 4, P_TREBLE, 8.0, 0.2, 8.2},
        {"treble 9.9 up stops at 10", 4, P_TREBLE, 9.9, 0.2, 10.0},
        {"treble 0.1 down stops at 0", 4, P_TREBLE, 0.1, -0.2, 0.0},
        {"input 100 mV up gives 119 mV", 9, P_INST_LEVEL, 100, 0.2, 119},
        {"output 0 dB up gives 1 dB (0.5 dB steps)", 10, P_OUTPUT_LEVEL, 0, 0.2, 1.0},
        {"mismatch 8 up", 11, P_MISMATCH, 8, 0.2, 8.2},
        {"tank 0 down stays 0", 12, P_REVERB_NONLIN, 0, -0.2, 0},
    };
    for (const Row& r : rows) {
        v[r.param] = r.before;
        // Steps are in knob units on a 0..10 scale: the knob's current position plus the step is
        // mapped back to a parameter value.
        gui.setKnob(r.knob, gui.knobVal(r.knob) + r.step);
        EXPECT_NEAR(v[r.param], r.after, 1e-12) << r.label;
    }
}

TEST_F(Panel, KnobValueRoundTrips) {
    v[P_INST_LEVEL] = 100;
    // 100 mV sits at about 5.41 on the INPUT knob, and the exact value pins the mapping.
    EXPECT_NEAR(gui.knobVal(9), 5.406910566064481, 1e-12);
    gui.setKnob(9, gui.knobVal(9));
    // Mapping the knob position back must give exactly the value it came from, with no rounding
    // drift.
    EXPECT_EQ(v[P_INST_LEVEL], 100);
    v[P_OUTPUT_LEVEL] = -6.5;
    gui.setKnob(10, gui.knobVal(10));
    EXPECT_EQ(v[P_OUTPUT_LEVEL], -6.5);
    // Knob positions outside 0..10 are limited before mapping.
    gui.setKnob(10, 50);
    // Knob position 10 gives the top of the OUTPUT range (24 dB), and position 0 gives the bottom
    // of the INPUT range (1 mV).
    EXPECT_EQ(v[P_OUTPUT_LEVEL], 24);
    gui.setKnob(9, -3);
    EXPECT_EQ(v[P_INST_LEVEL], 1);
}

TEST_F(Panel, OversamplingSelector) {
    auto position = [&] { return vexgui::oversamplingPosition(v[P_OVERSAMPLING], v[P_ECO]); };
    v[P_OVERSAMPLING] = 0;
    v[P_ECO] = 0;
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        // A move of 0 advances one position each time and wraps from the last position back to 1x.
        gui.moveSwitch(P_OVERSAMPLING, 0);
        seen.push_back(position());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 0})) << "1x -> eco -> 2x -> 4x -> 1x";
    // 103 and 101 pick positions 3 (4x) and 1 (eco) directly, whatever the current position is.
    gui.moveSwitch(P_OVERSAMPLING, 103);
    EXPECT_EQ(v[P_OVERSAMPLING], 2);
    EXPECT_EQ(v[P_ECO], 0);
    gui.moveSwitch(P_OVERSAMPLING, 101);
    EXPECT_EQ(position(), 1);
    gui.moveSwitch(P_OVERSAMPLING, -1);
    EXPECT_EQ(position(), 0) << "wheel down from eco";
    gui.moveSwitch(P_OVERSAMPLING, -1);
    EXPECT_EQ(position(), 0) << "limited at 1x";
}

TEST_F(Panel, TaperAndLeverSwitches) {
    v[P_TAPER] = 0;
    gui.moveSwitch(P_TAPER, -1);
    EXPECT_EQ(v[P_TAPER], 0) << "upper half at LOG 15 % stays";
    gui.moveSwitch(P_TAPER, +1);
    EXPECT_EQ(v[P_TAPER], 1);
    gui.moveSwitch(P_TAPER, +1);
    EXPECT_EQ(v[P_TAPER], 2);
    gui.moveSwitch(P_TAPER, -1);
    EXPECT_EQ(v[P_TAPER], 1) << "a step up from LINEAR gives LOG 10 %";
    // From 1, two clicks pass through 2 and wrap to 0.
    gui.moveSwitch(P_TAPER, 0);
    gui.moveSwitch(P_TAPER, 0);
    EXPECT_EQ(v[P_TAPER], 0) << "clicks cycle";

    v[P_BASS_MOD] = 1;
    gui.moveSwitch(P_BASS_MOD, 0);
    EXPECT_EQ(v[P_BASS_MOD], 0);
    gui.moveSwitch(P_BASS_MOD, 0);
    EXPECT_EQ(v[P_BASS_MOD], 1);
    // For a lever, +1 moves it down and -1 moves it up, whatever the current value.
    gui.moveSwitch(P_BASS_MOD, +1);
    EXPECT_EQ(v[P_BASS_MOD], 0) << "lever down is off";
    gui.moveSwitch(P_BASS_MOD, -1);
    EXPECT_EQ(v[P_BASS_MOD], 1) << "lever up is on";
}

TEST_F(Panel, HitTestsFindEveryControl) {
    for (int width : {600, 1200, 2600}) {
        gui.width = width;
        for (int k = 0; k < vexgui::N_PHOTO_KNOBS; ++k) {
            // KG holds centres in photograph units, so s() converts them to window pixels at each
            // width.
            EXPECT_EQ(gui.hitKnob(vexgui::KG[k].x * s(), vexgui::KG[k].y * s()), k) << "knob " << k << " at " << width;
            // Just outside sqrt(1.1) radii the knob no longer answers.
            const double outside = vexgui::KG[k].x + 1.06 * vexgui::KG[k].r;
            EXPECT_NE(gui.hitKnob(outside * s(), vexgui::KG[k].y * s()), k) << "knob " << k << " at " << width;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(gui.hitKnob(vexgui::KN_X[i] * t(), lowerY(72)), 9 + i) << width;
        EXPECT_EQ(gui.hitKnob(669 * t(), lowerY(173)), 12) << width;
        EXPECT_EQ(gui.hitKnob(5, 5), -1);

        // switchAt writes part: 0 for the upper half of a lever, 1 for the lower half, the
        // position a selector label stands for, and -1 for the selector centre or for no switch.
        int part = 0;
        for (int i = 0; i < int(std::size(vexgui::SW_X)); ++i) {
            EXPECT_EQ(gui.switchAt(vexgui::SW_X[i] * t(), lowerY(60), part), vexgui::SW_P[i]);
            EXPECT_EQ(part, 0);
            EXPECT_EQ(gui.switchAt(vexgui::SW_X[i] * t(), lowerY(120), part), vexgui::SW_P[i]);
            EXPECT_EQ(part, 1);
        }
        EXPECT_EQ(gui.switchAt(506 * t(), lowerY(94), part), P_OVERSAMPLING);
        EXPECT_EQ(part, -1) << "selector centre";
        // The 4x label sits 34 units from the centre at 60 degrees from vertical: 34 × sin 60° ≈
        // 29.4 to the right and 34 × 0.5 = 17 up.
        EXPECT_EQ(gui.switchAt((506 + 34 * std::sin(M_PI / 3)) * t(), lowerY(94 - 34 * 0.5), part), P_OVERSAMPLING);
        EXPECT_EQ(part, 3) << "4x label";
        EXPECT_EQ(gui.switchAt(506 * t(), lowerY(151), part), P_OVERSAMPLING);
        EXPECT_EQ(gui.switchAt(614 * t(), lowerY(100), part), P_TAPER);
        EXPECT_EQ(part, 1);
        EXPECT_EQ(gui.switchAt(614 * t(), lowerY(20), part), -1) << "above the strip's controls";
        EXPECT_EQ(part, -1);
    }
}

std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    // getline gives no field after a trailing '|', and an empty text gives no fields.
    for (std::string f; std::getline(in, f, '|');) out.push_back(f);
    return out;
}

// Meter terms are the drawn bar lengths: a silent stage is 0, not the
// rounding of minus infinity.
TEST_F(Panel, SignatureMetersAreBarLengths) {
    const double drive[5] = {0.0, 0.1, 1.0, 2.5, 1e-12};
    std::copy(drive, drive + 5, gui.stageDrive);
    const auto f = fields(gui.signature());
    // The parameters, the peak, then the five meters.
    const size_t meter0 = N_PARAMS + 1;
    ASSERT_GE(f.size(), meter0 + 5);
    // Both drive 0 and drive 1e-12 give a bar of length 0.
    const char* expected[5] = {"0", "12", "55", "74", "0"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(f[meter0 + i], expected[i]) << "stage " << i;
        EXPECT_EQ(std::stoi(f[meter0 + i]), vexgui::meterBarLength(drive[i]));
    }
    // The pending-curve flag 0 is joined to the status text with no separator between them.
    EXPECT_EQ(f.back(), "0status") << "no curve pending, then the status line";
}

TEST_F(Panel, SignatureFollowsWhatIsShown) {
    const std::string before = gui.signature();
    EXPECT_EQ(gui.signature(), before);
    gui.stageDrive[0] = 0.001;  // a bar shorter than half a unit is not drawn
    EXPECT_EQ(gui.signature(), before);
    gui.stageDrive[0] = 0.01;
    EXPECT_NE(gui.signature(), before);
    gui.stageDrive[0] = 0;
    v[P_TREBLE] = 8.1;
    EXPECT_NE(gui.signature(), before);
    v[P_TREBLE] = 5;
    // A hovered knob also changes the signature, because it changes what is drawn.
    gui.hoverKnob = 3;
    EXPECT_NE(gui.signature(), before);
    EXPECT_LE(gui.signature().size(), 511u);
}

}  // namespace
