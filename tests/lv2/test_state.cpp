// LV2 state is the CLAP state text: equal to what a CLAP host saves for the
// same setting, restored into a fresh instance as the same text, through
// the state interface and through lilv's own state round trip (as a host's
// session file). A restored state holds until the host moves a port.
#include <gtest/gtest.h>

#include <lilv/lilv.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clap/vex_params.h"
#include "host/clap_host.h"
#include "tests/lv2/lv2_rig.h"

namespace {

using lv2test::Rig;

constexpr double RATE = 48000.0;
constexpr uint32_t BLOCK = 256;

struct Setting {
    const char* symbol;
    clap_id id;
    float value;
};
const Setting SETTING[] = {{"treble", P_TREBLE, 7.25f},
                           {"channel", P_CHANNEL, 1.0f},
                           {"reverb", P_REVERB, 3.0f},
                           {"tube_v102", P_TUBE_V102, 0.0f},
                           {"output_level", P_OUTPUT_LEVEL, -6.5f}};

// A parameter's line of the state text.
std::string stateLine(ParamId id, const char* value) {
    std::string line = std::to_string(id);
    line.insert(line.begin(), '\n');
    return line + "=" + value + "\n";
}

std::string clapStateText() {
    std::unique_ptr<vexhost::Instance> clap;
    EXPECT_TRUE(vexhost::openInstance(VEX50_CLAP, clap));
    std::vector<vexhost::EventBytes> events;
    for (const Setting& s : SETTING) events.push_back(vexhost::paramValueEvent(0, s.id, s.value));
    EXPECT_TRUE(clap->flushParams(events));
    std::string text;
    EXPECT_TRUE(clap->saveState(text));
    return text;
}

// An instance at the setting, activated and run on silence (the input
// peak of the state stays 0, as in the CLAP instance that never ran).
std::unique_ptr<Rig> setRig() {
    auto rig = std::make_unique<Rig>(lv2test::STEREO, RATE, BLOCK, BLOCK);
    if (!rig->ok()) return rig;
    for (const Setting& s : SETTING) rig->control(s.symbol) = s.value;
    rig->activate();
    const std::vector<float> silence(BLOCK, 0.0f);
    rig->run({silence.data(), silence.data()}, BLOCK);
    return rig;
}

void runSilence(Rig& rig) {
    const std::vector<float> silence(BLOCK, 0.0f);
    rig.run({silence.data(), silence.data()}, BLOCK);
}

TEST(Lv2State, SavedTextIsTheClapStateText) {
    auto rig = setRig();
    ASSERT_TRUE(rig->ok());
    const std::string text = rig->savedStateText();
    EXPECT_EQ(text, clapStateText());
    EXPECT_NE(text.find(stateLine(P_TREBLE, "7.25")), std::string::npos) << text;
}

// A host loading a session restores the state before it activates the
// instance. The fresh instance's ports stay at their defaults, as in a host
// that restores no port values: the state holds all the same, until a port
// moves, and then that port alone changes.
TEST(Lv2State, RestoredStateHoldsUntilAPortMoves) {
    auto source = setRig();
    ASSERT_TRUE(source->ok());
    const std::string text = source->savedStateText();

    Rig fresh(lv2test::STEREO, RATE, BLOCK, BLOCK);
    ASSERT_TRUE(fresh.ok());
    fresh.restoreStateText(text);
    EXPECT_EQ(fresh.savedStateText(), text);
    fresh.activate();
    runSilence(fresh);
    EXPECT_EQ(fresh.savedStateText(), text);

    fresh.control("bass") = 2.0f;
    runSilence(fresh);
    const std::string moved = fresh.savedStateText();
    EXPECT_NE(moved.find(stateLine(P_BASS, "2")), std::string::npos) << moved;
    EXPECT_NE(moved.find(stateLine(P_TREBLE, "7.25")), std::string::npos) << moved;
}

// As a host saves a session and loads it again: lilv's state of the
// instance (port values and the state property) written as Turtle, read
// back and restored into a fresh instance.
TEST(Lv2State, LilvSessionRoundTripRestoresTheSameText) {
    auto source = setRig();
    ASSERT_TRUE(source->ok());
    const std::string text = source->savedStateText();
    LilvState* state = source->lilvState();
    ASSERT_NE(state, nullptr);
    char* turtle = lilv_state_to_string(lv2test::world(), source->urids().map(), source->urids().unmap(), state,
                                        "http://example.org/session-state", nullptr);
    ASSERT_NE(turtle, nullptr);
    lilv_state_free(state);

    Rig fresh(lv2test::STEREO, RATE, BLOCK, BLOCK);
    ASSERT_TRUE(fresh.ok());
    LilvState* loaded = lilv_state_new_from_string(lv2test::world(), fresh.urids().map(), turtle);
    lilv_free(turtle);
    ASSERT_NE(loaded, nullptr);
    fresh.restore(loaded);
    lilv_state_free(loaded);
    for (const Setting& s : SETTING) EXPECT_EQ(fresh.control(s.symbol), s.value) << s.symbol;
    fresh.activate();
    runSilence(fresh);
    EXPECT_EQ(fresh.savedStateText(), text);
}

}  // namespace
