// Numbers as text are independent of the host's locale: a host running in a
// decimal-comma locale must save, load and show the same texts.

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clap/vex_params.h"
#include "tests/shell/shell_fixture.h"

// glibc keeps (and never frees) its copy of LOCPATH when it loads a locale
// from there; the leak checker of sanitizer builds must not count it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:__argz_add_sep"; }

namespace {

// A decimal-comma locale: the one generated for the tests, else one the
// machine has installed.
locale_t commaLocale() {
    setenv("LOCPATH", VEX_TEST_LOCPATH, 1);
    locale_t loc = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    unsetenv("LOCPATH");
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
        if (loc) break;
        loc = newlocale(LC_ALL_MASK, name, locale_t(0));
    }
    return loc;
}

// Runs the test body with the thread switched to the comma locale.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        loc = commaLocale();
        if (!loc) GTEST_SKIP() << "no decimal-comma locale on this machine (generate de_DE.UTF-8 with localedef)";
        old = uselocale(loc);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        ASSERT_STREQ(buf, "1,5") << "the locale does not use a decimal comma";
    }
    void TearDown() override {
        if (!loc) return;
        uselocale(old);
        freelocale(loc);
    }
    locale_t loc = locale_t(0);
    locale_t old = locale_t(0);
};

}  // namespace

TEST_F(CommaLocale, ParameterTextUsesADecimalPoint) {
    auto inst = shelltest::openPlugin();
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->valueToText(P_VOLUME1, 5.5), "5.5");
    EXPECT_EQ(inst->valueToText(P_OUTPUT_LEVEL, 3.0), "+3.0 dB");
    EXPECT_EQ(inst->valueToText(P_INST_LEVEL, 100.0), "100 mV (-20.8 dBu)");
    EXPECT_EQ(inst->textToValue(P_TREBLE, "7.25"), 7.25);
    EXPECT_EQ(inst->textToValue(P_TREBLE, "7,25"), 7.0);
}

TEST_F(CommaLocale, StateUsesADecimalPoint) {
    auto inst = shelltest::openPlugin();
    ASSERT_TRUE(inst);
    std::string text;
    ASSERT_TRUE(inst->saveState(text));
    EXPECT_NE(text.find("\n2=5.5\n"), std::string::npos) << text;
    ASSERT_TRUE(inst->loadState("7=2.5\n999=0.25\n"));
    EXPECT_EQ(inst->paramValue(P_BASS), 2.5);
    ASSERT_TRUE(inst->saveState(text));
    EXPECT_NE(text.find("\n999=0.25\n"), std::string::npos) << text;
}
