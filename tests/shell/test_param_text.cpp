// Value-to-text and text-to-value through the host, and host value events.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/shell/shell_fixture.h"

using shelltest::openPlugin;
using vexhost::paramValueEvent;

struct TextCase {
    clap_id id;
    double value;
    const char* text;
};

TEST(ParamText, ValueToText) {
    const TextCase cases[] = {
        {18, 1.6, "4x"},
        {18, 0.4, "1x"},
        {20, -3, "12AX7 / ECC83 (stock)"},
        {20, 3, "5751"},
        {14, 7, "Linear"},
        {30, 0, "Peak of your playing (auto)"},
        {30, 1, "0 dBFS (fixed, before this version)"},
        {23, 0.4, "Off"},
        {17, 100, "100 mV (-20.8 dBu)"},
        {17, 1, "1 mV (-60.8 dBu)"},
        {17, 0.2, "0 mV (-180.8 dBu)"},
        {15, 3, "+3.0 dB"},
        {15, 0, "+0.0 dB"},
        {15, -36, "-36.0 dB"},
        {2, 5.5, "5.5"},
        {26, 8, "8.0"},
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

TEST(ParamText, ValueToTextRespectsTheBufferSize) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    const auto* params = inst->extension<clap_plugin_params>("clap.params");
    char buf[6] = "zzzzz";
    ASSERT_TRUE(params->value_to_text(inst->plugin(), 20, 0.0, buf, 4));
    EXPECT_STREQ(buf, "12A");
    EXPECT_EQ(buf[4], 'z');
}

TEST(ParamText, TextToValue) {
    const TextCase cases[] = {
        {1, 0, "Preamp 1 (high gain)"},
        {1, 1, "Preamp 2 and anything after it"},
        {18, 2, "4x oversampled"},
        {20, 3, "5751"},
        {20, 1, "12AT7 / ECC81"},
        {5, 7.25, "7.25"},
        {9, 1, "1"},
        {9, 1, "On"},
        {15, -3.5, "-3.5"},
        {15, 7, "7 dB"},
        {17, 100, "100 mV"},
        {5, 6.5, "  6.5 and a comment"},
        {17, 100, "100 mV (-20.8 dBu)"},
        {15, 3, "+3.0 dB"},
        {17, 99999, "99999"},  // not clamped here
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
    const Refused cases[] = {
        {2, "abc"}, {5, ""}, {5, "   "}, {5, "."}, {5, "-"}, {15, "dB 7"}, {1, "Preamp"}, {20, "ECC83"}, {30, "auto"},
    };
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    const auto* params = inst->extension<clap_plugin_params>("clap.params");
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.text);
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
    for (double v : {1.0, 1.4, 2.5, 3.5, 99.6, 100.0, 250.49, 4999.7, 5000.0}) {
        SCOPED_TRACE(v);
        const auto t1 = inst->valueToText(17, v);
        ASSERT_TRUE(t1);
        const auto back = inst->textToValue(17, *t1);
        ASSERT_TRUE(back);
        EXPECT_EQ(inst->valueToText(17, *back), t1);
    }
    // The whole millivolts printed are those the level figure belongs to.
    EXPECT_EQ(inst->valueToText(17, 1.4), "1 mV (-60.8 dBu)");
}

TEST(ParamEvents, HostValuesAreClampedAndForeignEventsIgnored) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    vexhost::EventBytes otherSpace = paramValueEvent(0, 6, 9.0);
    reinterpret_cast<clap_event_header*>(otherSpace.data())->space_id = 1;
    clap_event_param_mod mod{};
    mod.header = {sizeof mod, 0, 0, CLAP_EVENT_PARAM_MOD, 0};
    mod.param_id = 7;
    mod.amount = 3.0;
    ASSERT_TRUE(inst->flushParams({
        paramValueEvent(0, 17, 12000.0),
        paramValueEvent(0, 5, nan),
        paramValueEvent(0, 15, -100.0),
        paramValueEvent(0, 31, 1.0),
        paramValueEvent(0, 0xffffffffu, 1.0),
        otherSpace,
        vexhost::eventBytes(mod.header),
        vexhost::paramGestureEvent(CLAP_EVENT_PARAM_GESTURE_BEGIN, 0, 8),
        paramValueEvent(0, 14, 1.4),  // choices are stored unrounded
    }));
    EXPECT_EQ(inst->paramValue(17), 5000.0);
    EXPECT_EQ(inst->paramValue(5), 10.0);
    EXPECT_EQ(inst->paramValue(15), -36.0);
    EXPECT_EQ(inst->paramValue(6), 1.5);
    EXPECT_EQ(inst->paramValue(7), 8.0);
    EXPECT_EQ(inst->paramValue(8), 8.0);
    EXPECT_EQ(inst->paramValue(14), 1.4);
}

TEST(ParamEvents, ProcessAppliesHostEventsAtTheBlockStart) {
    auto inst = shelltest::activePlugin();
    ASSERT_TRUE(inst);
    shelltest::run(*inst, shelltest::constant(1, 64, 0.25f), 1, {paramValueEvent(63, 17, 2.0)});
    EXPECT_EQ(inst->paramValue(17), 2.0);
}
