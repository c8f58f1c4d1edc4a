// Saved state: the exact text, the round trip, tolerant loading and limits,
// through the module's exported entry.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clap/vex_params.h"
#include "tests/shell/shell_fixture.h"

using shelltest::openPlugin;
using vexhost::paramValueEvent;

namespace {

// The input peak as the instance saves it (its last line, "999=...").
double peakOf(vexhost::Instance& inst) {
    std::string text;
    EXPECT_TRUE(inst.saveState(text));
    const size_t pos = text.rfind("\n999=");
    EXPECT_NE(pos, std::string::npos);
    return pos == std::string::npos ? -1.0 : std::strtod(text.c_str() + pos + 5, nullptr);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(State, DefaultTextIsExact) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    std::string text;
    ASSERT_TRUE(inst->saveState(text));
    const std::string want =
        "0=0\n1=0\n2=5.5\n3=5.5\n4=5.5\n5=8\n6=1.5\n7=8\n8=8\n9=1\n10=1\n11=1\n12=1\n13=1\n14=0\n15=0\n16=1\n"
        "17=100\n18=1\n19=1.5\n20=3\n21=3\n22=3\n23=0\n24=1\n25=0\n26=8\n27=0\n28=0\n29=5\n30=0\n999=0\n";
    EXPECT_EQ(text, want);
}

TEST(State, RoundTripIsBitExact) {
    auto a = openPlugin();
    ASSERT_TRUE(a);
    // Values with all 17 significant digits, one per parameter.
    std::vector<vexhost::EventBytes> events;
    for (clap_id i = 0; i < N_PARAMS; ++i) {
        const auto info = a->paramInfo(i);
        const double t = (i * 0.6180339887498949 + 0.1) - std::floor(i * 0.6180339887498949 + 0.1);
        events.push_back(paramValueEvent(0, i, info->minValue + t * (info->maxValue - info->minValue) / 3.0));
    }
    ASSERT_TRUE(a->flushParams(events));
    // An input peak from the automatic reference.
    ASSERT_TRUE(a->activate(48000.0, 1, 256));
    shelltest::run(*a, shelltest::constant(1, 64, 0.123456789f));
    std::string text;
    ASSERT_TRUE(a->saveState(text));

    auto b = openPlugin();
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->loadState(text, 7));  // a host handing out small chunks
    for (clap_id i = 0; i < N_PARAMS; ++i) EXPECT_TRUE(sameBits(*a->paramValue(i), *b->paramValue(i))) << i;
    EXPECT_TRUE(sameBits(peakOf(*b), double(0.123456789f)));
    std::string again;
    ASSERT_TRUE(b->saveState(again));
    EXPECT_EQ(again, text);
}

// A state without a line for a parameter is one written before that
// parameter existed: it gets the value that keeps that older sound.
TEST(State, StateWithoutParameterLinesKeepsAnOlderSound) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->flushParams({paramValueEvent(0, P_TREBLE, 2.0), paramValueEvent(0, P_PRESENCE, 9.0)}));
    ASSERT_TRUE(inst->loadState("999=0.5\n"));
    ASSERT_TRUE(inst->loadState("\n"));
    for (clap_id i = 0; i < N_PARAMS; ++i) {
        SCOPED_TRACE(i);
        double want = inst->paramInfo(i)->defaultValue;
        if (i == P_PRESENCE) want = 5.0;
        if (i >= P_TUBE_V101 && i <= P_MISMATCH) want = 0.0;
        if (i == P_INPUT_REF) want = 1.0;
        EXPECT_EQ(inst->paramValue(i), want);
    }
    EXPECT_EQ(peakOf(*inst), 0.0);
}

// No bytes at all are no state of any version: refused, nothing changed,
// the host not asked to rescan.
TEST(State, EmptyStreamIsRefused) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->loadState("999=0.5\n"));
    ASSERT_TRUE(inst->flushParams({paramValueEvent(0, P_TREBLE, 2.0), paramValueEvent(0, P_PRESENCE, 9.0)}));
    std::string before;
    ASSERT_TRUE(inst->saveState(before));
    inst->clearCalls();
    EXPECT_FALSE(inst->loadState(""));
    const auto* st = inst->extension<clap_plugin_state>("clap.state");
    const clap_istream failing{nullptr, [](const clap_istream*, void*, uint64_t) -> int64_t { return -1; }};
    EXPECT_FALSE(st->load(inst->plugin(), &failing));  // an error before the first byte
    std::string after;
    ASSERT_TRUE(inst->saveState(after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(inst->paramValue(P_TREBLE), 2.0);
    EXPECT_EQ(peakOf(*inst), 0.5);
    EXPECT_TRUE(inst->calls().rescans.empty());
}

struct LoadCase {
    const char* text;
    clap_id id;   // parameter checked (999: the input peak)
    double want;
};

TEST(State, TolerantLoading) {
    const LoadCase cases[] = {
        {"17=99999\n", P_INST_LEVEL, 5000.0},
        {"17=-5\n", P_INST_LEVEL, 1.0},
        {"  7 = 2.5\n", P_BASS, 2.5},
        {"7=2.5", P_BASS, 2.5},  // last line without newline
        {"7=2.5\r\n", P_BASS, 2.5},
        {"7=2.5junk\n", P_BASS, 2.5},
        {"7=1\n7=3\n", P_BASS, 3.0},  // the later line wins
        {"5=nan\n", P_TREBLE, 8.0},   // ignored: default
        {"5=inf\n", P_TREBLE, 8.0},
        {"abc\n5=2\n", P_TREBLE, 2.0},
        {"31=1\n", P_INPUT_REF, 1.0},  // unknown key; 30 missing
        {"30=0\n", P_INPUT_REF, 0.0},
        {"19=3\n", P_TUBE_V101, 0.0},    // valves missing: stock
        {"0x1=1\n", P_INPUT_JACK, 1.0},  // decimal keys only: this is key 0
        {"999=5000\n", 999, 1000.0},
        {"999=-1\n", 999, 0.0},
        {"999=nan\n", 999, 0.0},
        {"999=0.25\n", 999, 0.25},
        // Keys without digits are not key 0; keys beyond int are not narrowed.
        {"foo=1\n", P_INPUT_JACK, 0.0},
        {"=1\n", P_INPUT_JACK, 0.0},
        {"4294967296=1\n", P_INPUT_JACK, 0.0},
        {"-4294967296=1\n", P_INPUT_JACK, 0.0},
        {"18446744073709551616=1\n", P_INPUT_JACK, 0.0},
        {"4294967297=1\n", P_CHANNEL, 0.0},
        {"+1=1\n", P_CHANNEL, 1.0},
        {"1=1e400\n", P_CHANNEL, 0.0},  // overflow to inf: ignored
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto inst = openPlugin();
        ASSERT_TRUE(inst);
        ASSERT_TRUE(inst->loadState(c.text));
        if (c.id == 999)
            EXPECT_EQ(peakOf(*inst), c.want);
        else
            EXPECT_EQ(inst->paramValue(c.id), c.want);
    }
}

TEST(State, SizeLimit) {
    // Padding lines without "=" fill the text up to the limit.
    auto make = [](size_t size) {
        std::string text = "5=2\n";
        while (text.size() + 64 < size) text += std::string(63, ' ') + "\n";
        text += std::string(size - text.size() - 1, ' ') + "\n";
        return text;
    };
    const std::string at = make(65536), over = make(65537);
    ASSERT_EQ(at.size(), 65536u);
    ASSERT_EQ(over.size(), 65537u);

    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    EXPECT_FALSE(inst->loadState(over));
    EXPECT_EQ(inst->paramValue(P_TREBLE), 8.0);     // unchanged
    EXPECT_EQ(inst->paramValue(P_INPUT_REF), 0.0);  // not even the defaults of a load
    EXPECT_TRUE(inst->loadState(at));
    EXPECT_EQ(inst->paramValue(P_TREBLE), 2.0);
}

TEST(State, LoadAsksTheHostToRescanValues) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    inst->clearCalls();
    ASSERT_TRUE(inst->loadState("5=2\n"));
    ASSERT_EQ(inst->calls().rescans.size(), 1u);
    EXPECT_EQ(inst->calls().rescans[0], CLAP_PARAM_RESCAN_VALUES);
    EXPECT_FALSE(inst->loadState(std::string(70000, ' ')));
    EXPECT_EQ(inst->calls().rescans.size(), 1u);

    vexhost::HostOptions bare;
    bare.offerParams = false;
    auto quiet = openPlugin(bare);
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->loadState("5=2\n"));
    EXPECT_EQ(quiet->paramValue(P_TREBLE), 2.0);
}

TEST(State, WriteFailureIsReported) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    const auto* st = inst->extension<clap_plugin_state>("clap.state");
    struct Sink {
        int calls = 0;
        std::string text;
    } sink;
    // A stream that takes 5 bytes per call, then fails on its 4th call.
    const clap_ostream partial{&sink, [](const clap_ostream* s, const void* buf, uint64_t size) -> int64_t {
                                   auto* k = static_cast<Sink*>(s->ctx);
                                   if (++k->calls == 4) return 0;
                                   const uint64_t n = size < 5 ? size : 5;
                                   k->text.append(static_cast<const char*>(buf), n);
                                   return int64_t(n);
                               }};
    EXPECT_FALSE(st->save(inst->plugin(), &partial));
    EXPECT_EQ(sink.text, "0=0\n1=0\n2=5.5\n3");
    // A read error ends the input like its end: what came before it loads.
    struct Source {
        bool given = false;
    } source;
    const clap_istream failing{&source, [](const clap_istream* s, void* buf, uint64_t size) -> int64_t {
                                   auto* src = static_cast<Source*>(s->ctx);
                                   if (src->given || size < 4) return -1;
                                   src->given = true;
                                   std::memcpy(buf, "5=2\n", 4);
                                   return 4;
                               }};
    EXPECT_TRUE(st->load(inst->plugin(), &failing));
    EXPECT_EQ(inst->paramValue(P_TREBLE), 2.0);
    EXPECT_EQ(inst->paramValue(P_INPUT_REF), 1.0);
}
