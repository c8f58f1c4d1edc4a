// Playing the panel with a real pointer: synthetic XTest input on a shown
// editor of the real plug-in, the host timer firing, and what reaches the
// host: the parameter values and the gesture-begin / value / gesture-end
// events of the params flush.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "clap/vex_params.h"
#include "tests/editor/editor_rig.h"

namespace {

using xtest::BEGIN;
using xtest::END;
using xtest::EditorRig;
using xtest::Sent;
using xtest::VALUE;

class Interaction : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        xtest::forgetErrors();
        rig = std::make_unique<EditorRig>();
        ASSERT_TRUE(rig->ready());
        xtest::flushEvents(rig->plugin());
    }
    void TearDown() override {
        if (rig) {
            EXPECT_EQ(xtest::errorsSeen(), 0) << "an X error escaped";
        }
    }

    // Ticks until parameter id holds want; false after the bounded ticks.
    bool settlesAt(clap_id id, double want) {
        return xtest::tickUntil(rig->plugin(), rig->display(), [&] { return rig->param(id) == want; });
    }

    // One click (press and release) that ends in one parameter write.
    static std::vector<Sent> oneWrite(clap_id id, double value) { return {{BEGIN, id, 0}, {VALUE, id, value}, {END, id, 0}}; }

    std::unique_ptr<EditorRig> rig;
};

// Clicks and wheel steps that each make one parameter write.
TEST_F(Interaction, ClicksAndWheelSteps) {
    struct Row {
        const char* label;
        double x, y;  // photograph units when photo, else lower-panel units
        bool photo;
        unsigned button;
        clap_id param;
        double after;
    } rows[] = {
        {"wheel up over TREBLE (8.0)", 1145.3, 168.6, true, 4, P_TREBLE, 8.2},
        {"wheel down over INPUT (100 mV)", 935, 72, false, 5, P_INST_LEVEL, 84},
        {"BASS MOD switch click", 56, 70, false, 1, P_BASS_MOD, 0},
        {"oversampling at its 1x label", 506 - 34 * std::sin(M_PI / 3), 94 - 17, false, 1, P_OVERSAMPLING, 0},
        {"valve button V101 (5751 -> 12AY7)", 148, 173, false, 1, P_TUBE_V101, 4},
        {"PULL BOOST legend over TREBLE", 1144, 54, true, 1, P_TOP_BOOST, 0},
        {"PULL ON legend", 429, 52, true, 1, P_CHANNEL, 1},
        {"LOW input jack", 272, 218, true, 1, P_INPUT_JACK, 1},
        {"wheel up over the TAP lever moves it up (stays AMP)", 168, 120, false, 4, P_SIGNAL_TAP, 1},
        {"wheel down over the TAP lever", 168, 70, false, 5, P_SIGNAL_TAP, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const int x = r.photo ? rig->photoX(r.x) : rig->lowerX(r.x);
        const int y = r.photo ? rig->photoY(r.y) : rig->lowerY(r.y);
        const double before = rig->param(r.param);
        rig->click(x, y, r.button);
        if (r.after == before) {
            rig->plugin().fireTimers();
            EXPECT_EQ(rig->param(r.param), before);
            EXPECT_TRUE(xtest::flushEvents(rig->plugin()).empty());
            continue;
        }
        ASSERT_TRUE(settlesAt(r.param, r.after)) << "value " << rig->param(r.param);
        EXPECT_EQ(xtest::flushEvents(rig->plugin()), oneWrite(r.param, r.after));
    }
}

// The input-reference line: a click goes back from the fixed reference to
// the player's peak.
TEST_F(Interaction, InputReferenceLine) {
    ASSERT_TRUE(rig->plugin().flushParams({vexhost::paramValueEvent(0, P_INPUT_REF, 1.0)}));
    xtest::flushEvents(rig->plugin());
    rig->click(rig->lowerX(985), rig->lowerY(145));
    ASSERT_TRUE(settlesAt(P_INPUT_REF, 0));
    EXPECT_EQ(xtest::flushEvents(rig->plugin()), oneWrite(P_INPUT_REF, 0));
    // At the peak reference a click restarts the peak: no parameter moves.
    rig->click(rig->lowerX(985), rig->lowerY(145));
    rig->plugin().fireTimers();
    EXPECT_TRUE(xtest::flushEvents(rig->plugin()).empty());
    EXPECT_EQ(rig->param(P_INPUT_REF), 0);
}

// A drag opens one gesture for the whole movement: 40 pixels up at 1200
// wide are 40 * 0.04 * 2430 / 1200 = 3.24 knob units.
TEST_F(Interaction, DragOnAPhotographKnob) {
    const int x = rig->photoX(434.8), y = rig->photoY(166.1);
    rig->moveTo(x, y);
    rig->press(1);
    rig->moveTo(x, y - 40);
    ASSERT_TRUE(settlesAt(P_VOLUME1, 8.7)) << rig->param(P_VOLUME1);  // 5.5 + 3.24, to a tenth
    rig->release(1);
    bool ended = false;
    ASSERT_TRUE(xtest::tickUntil(rig->plugin(), rig->display(), [&] {
        for (const Sent& s : xtest::flushEvents(rig->plugin())) ended |= s.type == END;
        return ended;
    }));
}

TEST_F(Interaction, DragEventsInOrder) {
    const int x = rig->lowerX(1035), y = rig->lowerY(72);  // OUTPUT, 0 dB
    rig->moveTo(x, y);
    rig->press(1);
    rig->moveTo(x, y - 20);  // 20 * 0.05 = 1 knob unit = 6 dB
    rig->release(1);
    std::vector<Sent> sent;
    ASSERT_TRUE(xtest::tickUntil(rig->plugin(), rig->display(), [&] {
        for (const Sent& s : xtest::flushEvents(rig->plugin())) sent.push_back(s);
        return !sent.empty() && sent.back().type == END;
    }));
    EXPECT_EQ(sent,
              (std::vector<Sent>{{BEGIN, P_OUTPUT_LEVEL, 0}, {VALUE, P_OUTPUT_LEVEL, 6}, {END, P_OUTPUT_LEVEL, 0}}));
    EXPECT_EQ(rig->param(P_OUTPUT_LEVEL), 6);
}

// An editor closed in the middle of a drag closes the host's gesture.
TEST_F(Interaction, DestroyDuringADragEndsTheGesture) {
    rig->moveTo(rig->lowerX(1135), rig->lowerY(72));  // TUBE MISMATCH
    rig->press(1);
    ASSERT_TRUE(xtest::tickUntil(rig->plugin(), rig->display(), [&] {
        const std::vector<Sent> sent = xtest::flushEvents(rig->plugin());
        return sent == std::vector<Sent>{{BEGIN, P_MISMATCH, 0}};
    }));
    rig->plugin().guiDestroy();
    EXPECT_EQ(xtest::flushEvents(rig->plugin()), (std::vector<Sent>{{END, P_MISMATCH, 0}}));
    rig->release(1);
    rig->plugin().fireTimers();
    EXPECT_TRUE(xtest::flushEvents(rig->plugin()).empty());
}

// Double clicks reset a knob to its default; the first click of the pair
// opens and closes an empty gesture.
TEST_F(Interaction, DoubleClickDefaults) {
    struct Row {
        const char* label;
        double X, Y;
        bool photo;
        clap_id param;
        double wheeled, def;
    } rows[] = {
        {"OUTPUT to 0 dB", 1035, 72, false, P_OUTPUT_LEVEL, 1.0, 0},
        {"INPUT to 100 mV", 935, 72, false, P_INST_LEVEL, 119, 100},
        {"TUBE MISMATCH to 8", 1135, 72, false, P_MISMATCH, 8.2, 8},
        {"TREBLE to 5", 1145.3, 168.6, true, P_TREBLE, 8.2, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const int x = r.photo ? rig->photoX(r.X) : rig->lowerX(r.X);
        const int y = r.photo ? rig->photoY(r.Y) : rig->lowerY(r.Y);
        rig->click(x, y, 4);
        ASSERT_TRUE(settlesAt(r.param, r.wheeled));
        xtest::flushEvents(rig->plugin());
        rig->click(x, y);
        rig->click(x, y);
        ASSERT_TRUE(settlesAt(r.param, r.def)) << rig->param(r.param);
        const std::vector<Sent> want = {{BEGIN, r.param, 0}, {END, r.param, 0}, {BEGIN, r.param, 0},
                                        {VALUE, r.param, r.def}, {END, r.param, 0}};
        EXPECT_EQ(xtest::flushEvents(rig->plugin()), want);
        // The next click on this knob must not count as a third of a pair.
        rig->click(rig->lowerX(20), rig->lowerY(300));
        rig->plugin().fireTimers();
    }
}

// The selector's centre steps through the four positions; each step writes
// the oversampling parameter and then eco.
TEST_F(Interaction, OversamplingCentreSteps) {
    const int x = rig->lowerX(506), y = rig->lowerY(94);
    struct Step {
        double oversampling, eco;
    } steps[] = {{2, 0}, {0, 0}, {1, 1}, {1, 0}};  // from 2x: 4x, 1x, eco, 2x
    for (const Step& s : steps) {
        rig->click(x, y);
        ASSERT_TRUE(xtest::tickUntil(
            rig->plugin(), rig->display(),
            [&] { return rig->param(P_OVERSAMPLING) == s.oversampling && rig->param(P_ECO) == s.eco; }))
            << rig->param(P_OVERSAMPLING) << " " << rig->param(P_ECO);
        // The double-click window is for knobs only: no wait between clicks.
    }
}

}  // namespace
