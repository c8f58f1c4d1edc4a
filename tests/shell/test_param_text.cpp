// Value-to-text and text-to-value through the host, and host value events.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "clap/vex_params.h"
#include "tests/shell/shell_fixture.h"

using shelltest::openPlugin;
using vexhost::paramValueEvent;

// One conversion case. ValueToText feeds the value and expects the text; TextToValue feeds the
// text and expects the value.
struct TextCase {
    clap_id id;
    double value;
    const char* text;
};

// Choice values are rounded to the nearest index and clamped to the range: 1.6 prints index 2
// (4x), 0.4 prints index 0, and -3 on a tube clamps to index 0.
TEST(ParamText, ValueToText) {
    // Output level always prints a sign and one decimal. Instrument level prints whole millivolts
    // with the dBu figure of that whole number, so 0.2 shows 0 mV with a figure far below the 1 mV
    // one.
    const TextCase cases[] = {
        {P_OVERSAMPLING, 1.6, "4x"},
        {P_OVERSAMPLING, 0.4, "1x"},
        {P_TUBE_V101, -3, "12AX7 / ECC83 (stock)"},
        {P_TUBE_V101, 3, "5751"},
        {P_TAPER, 7, "Linear"},
        {P_INPUT_REF, 0, "Peak of your playing (auto)"},
        {P_INPUT_REF, 1, "0 dBFS (fixed, before this version)"},
        {P_SPEAKER, 0.4, "Off"},
        {P_INST_LEVEL, 100, "100 mV (-20.8 dBu)"},
        {P_INST_LEVEL, 1, "1 mV (-60.8 dBu)"},
        {P_INST_LEVEL, 0.2, "0 mV (-180.8 dBu)"},
        {P_OUTPUT_LEVEL, 3, "+3.0 dB"},
        {P_OUTPUT_LEVEL, 0, "+0.0 dB"},
        {P_OUTPUT_LEVEL, -36, "-36.0 dB"},
        {P_VOLUME1, 5.5, "5.5"},
        {P_MISMATCH, 8, "8.0"},
    };
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto text = inst->valueToText(c.id, c.value);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
    }
}

// A size of 4 leaves room for three characters and the terminator. buf[4], still 'z', shows that
// nothing past that size was written.
TEST(ParamText, ValueToTextRespectsTheBufferSize) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    const auto* params = inst->extension<clap_plugin_params>("clap.params");
    char buf[6] = "zzzzz";
    ASSERT_TRUE(params->value_to_text(inst->plugin(), P_TUBE_V101, 0.0, buf, 4));
    EXPECT_STREQ(buf, "12A");
    EXPECT_EQ(buf[4], 'z');
}

// A choice matches when the text begins with a whole choice name, so "4x oversampled" gives 4x.
// Otherwise a leading number is read after skipping spaces, and trailing text such as "dB" or the
// printed dBu figure is ignored. Parsing does not clamp: 99999 passes even though the range ends
// at 5000.
TEST(ParamText, TextToValue) {
    const TextCase cases[] = {
        {P_CHANNEL, 0, "Preamp 1 (high gain)"},
        {P_CHANNEL, 1, "Preamp 2 and anything after it"},
        {P_OVERSAMPLING, 2, "4x oversampled"},
        {P_TUBE_V101, 3, "5751"},
        {P_TUBE_V101, 1, "12AT7 / ECC81"},
        {P_TREBLE, 7.25, "7.25"},
        {P_MID_BOOST, 1, "1"},
        {P_MID_BOOST, 1, "On"},
        {P_OUTPUT_LEVEL, -3.5, "-3.5"},
        {P_OUTPUT_LEVEL, 7, "7 dB"},
        {P_INST_LEVEL, 100, "100 mV"},
        {P_TREBLE, 6.5, "  6.5 and a comment"},
        {P_INST_LEVEL, 100, "100 mV (-20.8 dBu)"},
        {P_OUTPUT_LEVEL, 3, "+3.0 dB"},
        {P_INST_LEVEL, 99999, "99999"},  // not clamped here
    };
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = inst->textToValue(c.id, c.text);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, c.value);
    }
}

// Text that neither begins with a whole choice name nor with a number is
// refused, and the caller's value is left as it was.
TEST(ParamText, TextWithoutANumberIsRefused) {
    struct Refused {
        clap_id id;
        const char* text;
    };
    // ECC83 and auto appear only inside a choice name, and Preamp is only part of one, so none
    // begins with a whole name. A lone dot or minus sign is not a number.
    const Refused cases[] = {
        {P_VOLUME1, "abc"},       {P_TREBLE, ""},        {P_TREBLE, "   "},      {P_TREBLE, "."},       {P_TREBLE, "-"},
        {P_OUTPUT_LEVEL, "dB 7"}, {P_CHANNEL, "Preamp"}, {P_TUBE_V101, "ECC83"}, {P_INPUT_REF, "auto"},
    };
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    const auto* params = inst->extension<clap_plugin_params>("clap.params");
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.text);
        // -123 is a sentinel that a refusal must leave untouched.
        double out = -123.0;
        EXPECT_FALSE(params->text_to_value(inst->plugin(), c.id, c.text, &out));
        EXPECT_EQ(out, -123.0);
    }
}

// Instrument level text read back and printed again is the same text: the
// dBu figure belongs to the millivolts shown.
TEST(ParamText, InstrumentLevelTextIsStable) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    // The values lie around rounding points. The text shows whole millivolts, so reading it back
    // gives a whole number that must print the identical text.
    for (double v : {1.0, 1.4, 2.5, 3.5, 99.6, 100.0, 250.49, 4999.7, 5000.0}) {
        SCOPED_TRACE(v);
        const auto t1 = inst->valueToText(P_INST_LEVEL, v);
        ASSERT_TRUE(t1);
        const auto back = inst->textToValue(P_INST_LEVEL, *t1);
        ASSERT_TRUE(back);
        EXPECT_EQ(inst->valueToText(P_INST_LEVEL, *back), t1);
    }
    // The whole millivolts printed are those the level figure belongs to.
    EXPECT_EQ(inst->valueToText(P_INST_LEVEL, 1.4), "1 mV (-60.8 dBu)");
}

// Host values are clamped to the parameter range, NaN included: treble ends at its maximum of 10.
// Unknown ids, events outside space 0, modulation and gesture events change nothing, and the flush
// still succeeds.
TEST(ParamEvents, HostValuesAreClampedAndForeignEventsIgnored) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    vexhost::EventBytes otherSpace = paramValueEvent(0, P_MIDDLE, 9.0);
    // The core event space is 0; moving this event to space 1 makes the plugin skip it, so Middle
    // keeps its default of 1.5.
    reinterpret_cast<clap_event_header*>(otherSpace.data())->space_id = 1;
    clap_event_param_mod mod{};
    mod.header = {sizeof mod, 0, 0, CLAP_EVENT_PARAM_MOD, 0};
    mod.param_id = P_BASS;
    // A modulation amount of 3 on Bass must leave the stored value at 8.
    mod.amount = 3.0;
    ASSERT_TRUE(inst->flushParams({
        paramValueEvent(0, P_INST_LEVEL, 12000.0),
        paramValueEvent(0, P_TREBLE, nan),
        paramValueEvent(0, P_OUTPUT_LEVEL, -100.0),
        paramValueEvent(0, N_PARAMS, 1.0),
        paramValueEvent(0, 0xffffffffu, 1.0),
        otherSpace,
        vexhost::eventBytes(mod.header),
        vexhost::paramGestureEvent(CLAP_EVENT_PARAM_GESTURE_BEGIN, 0, P_MASTER),
        paramValueEvent(0, P_TAPER, 1.4),  // choices are stored unrounded
    }));
    EXPECT_EQ(inst->paramValue(P_INST_LEVEL), 5000.0);
    EXPECT_EQ(inst->paramValue(P_TREBLE), 10.0);
    EXPECT_EQ(inst->paramValue(P_OUTPUT_LEVEL), -36.0);
    EXPECT_EQ(inst->paramValue(P_MIDDLE), 1.5);
    EXPECT_EQ(inst->paramValue(P_BASS), 8.0);
    EXPECT_EQ(inst->paramValue(P_MASTER), 8.0);
    EXPECT_EQ(inst->paramValue(P_TAPER), 1.4);
}

TEST(ParamEvents, ProcessAppliesHostEventsAtTheBlockStart) {
    auto inst = shelltest::activePlugin();
    ASSERT_TRUE(inst);
    // An event timestamped at frame 63 of a 64-frame block is already in force when the block
    // returns.
    shelltest::run(*inst, shelltest::constant(1, 64, 0.25f), 1, {paramValueEvent(63, P_INST_LEVEL, 2.0)});
    EXPECT_EQ(inst->paramValue(P_INST_LEVEL), 2.0);
}
