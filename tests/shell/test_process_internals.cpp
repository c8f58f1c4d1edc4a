// Process-loop state the host cannot see: one or two engines, idle state,
// stall handling, meters and the hand-over of a loaded input peak.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tests/shell/shell_rig.h"

using shelltest::EventList;
using shelltest::Rig;

// The linear preamp forgets a difference between the channels within a
// second; the power amplifier's supply filter would take several.
void linearPreamp(Plugin& pl) {
    pl.params[P_SIGNAL_TAP].store(0.0);
    pl.params[P_DISTORTION].store(0.0);
}

TEST(ProcessState, IdenticalStereoRunsOneEngine) {
    Rig rig;
    linearPreamp(rig.pl());
    rig.fill(0, 0.25f);
    rig.fill(1, 0.25f);
    rig.process(256);
    EXPECT_TRUE(rig.pl().monoMode);
    EXPECT_TRUE(rig.pl().engineRStale);
    // Both engines had the linear core built on their workers: until the
    // first has switched to it and the second has taken its copy, differing
    // channels still run one engine.
    rig.fill(1, -0.25f);
    rig.process(256);
    EXPECT_TRUE(rig.pl().monoMode);
    EXPECT_EQ(rig.out(1)[100], rig.out(0)[100]);
    rig.pl().engineL->awaitBuilder();
    rig.pl().engineR->awaitBuilder();
    rig.fill(1, 0.25f);
    for (int b = 0; b < 100 && rig.pl().engineL->switching(); ++b) rig.process(256);
    ASSERT_FALSE(rig.pl().engineL->switching());
    rig.process(256);

    // Differing channels: the second engine is seeded from the first.
    rig.fill(1, -0.25f);
    rig.process(256);
    EXPECT_FALSE(rig.pl().monoMode);
    EXPECT_FALSE(rig.pl().engineRStale);
    EXPECT_NE(rig.out(1)[100], rig.out(0)[100]);  // past the 31-sample latency

    // Identical again: both run until their outputs agree, then one again.
    rig.fill(1, 0.25f);
    rig.process(256);
    EXPECT_FALSE(rig.pl().monoMode);
    for (int b = 0; b < 400 && !rig.pl().monoMode; ++b) rig.process(256);
    EXPECT_TRUE(rig.pl().monoMode);
    EXPECT_TRUE(rig.pl().engineRStale);
    rig.process(256);
    EXPECT_TRUE(rig.pl().engineRStale);
    EXPECT_EQ(rig.out(1)[7], rig.out(0)[7]);

    // A mono output never needs the second engine.
    Rig monoOut(48000.0, 256, 2, 1);
    monoOut.fill(0, 0.25f);
    monoOut.fill(1, -0.25f);
    monoOut.process(256);
    EXPECT_TRUE(monoOut.pl().monoMode);
}

TEST(ProcessState, IdleAfterTwoSecondsOfSilenceAndWake) {
    const double rate = 48000.0;
    Rig rig(rate, 480);
    rig.pl().params[P_DISTORTION].store(0.0);  // the linear amp at rest gives exact silence
    rig.activate(rate, 480);         // its core built by activation
    rig.pl().cpuLoad.store(0.5);
    for (int b = 0; b < 199; ++b) rig.process(480);
    EXPECT_FALSE(rig.pl().idle.load());
    rig.process(480);  // 96000 samples: two seconds
    EXPECT_TRUE(rig.pl().idle.load());
    EXPECT_EQ(rig.pl().cpuLoad.load(), 0.0);

    // Still idle below the threshold, outputs silent.
    rig.in(0)[100] = 0.9e-6f;
    rig.process(480);
    EXPECT_TRUE(rig.pl().idle.load());

    // One sample of 1e-6 wakes it in the same block, which is processed.
    rig.in(0)[100] = 1e-6f;
    rig.pl().params[P_INPUT_REF].store(1.0);  // fixed reference: the sample passes as is
    rig.process(480);
    EXPECT_FALSE(rig.pl().idle.load());
    EXPECT_EQ(rig.out(0)[99], 0.0f);
    EXPECT_NE(*std::max_element(rig.out(0).begin() + 100, rig.out(0).end(),
                                [](float a, float b) { return std::fabs(a) < std::fabs(b); }),
              0.0f);
}

TEST(ProcessState, ATapChangeWhileIdleIsNotFaded) {
    Rig rig(48000.0, 480);
    rig.pl().params[P_DISTORTION].store(0.0);
    rig.activate(48000.0, 480);
    for (int b = 0; b < 200; ++b) rig.process(480);
    ASSERT_TRUE(rig.pl().idle.load());
    EventList ev;
    ev.add(P_SIGNAL_TAP, 0.0);
    rig.process(480, &ev.list);
    EXPECT_FALSE(rig.pl().targetPending);
    EXPECT_FALSE(rig.pl().declick.running());
    EXPECT_FALSE(rig.pl().lastTarget.tapAmp);
}

TEST(ProcessState, StallResetsAndAppliesAPendingChange) {
    Rig rig;
    rig.pl().params[P_INPUT_REF].store(1.0);  // fixed reference: the input passes as is
    rig.fill(0, 0.5f);
    rig.fill(1, -0.5f);
    rig.process(64);
    EventList ev;
    ev.add(P_SIGNAL_TAP, 0.0);
    rig.process(64, &ev.list);
    ASSERT_TRUE(rig.pl().targetPending);
    ASSERT_FALSE(rig.pl().monoMode);
    // The host paused for longer than 0.2 s.
    rig.pl().lastProcessEnd -= 300'000'000;
    rig.fill(1, 0.5f);
    rig.process(64);
    EXPECT_FALSE(rig.pl().targetPending);
    EXPECT_FALSE(rig.pl().declick.running());
    EXPECT_FALSE(rig.pl().lastTarget.tapAmp);
    EXPECT_TRUE(rig.pl().monoMode);
    EXPECT_FALSE(rig.pl().resetRequest.load());
    // No fade, no mute: as a twin that had the new tap and was reset too.
    Rig twin;
    twin.pl().params[P_INPUT_REF].store(1.0);
    twin.pl().params[P_SIGNAL_TAP].store(0.0);
    twin.fill(0, 0.5f);
    twin.fill(1, 0.5f);
    twin.process(64);
    twin.pl().resetRequest.store(true);
    twin.process(64);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(rig.out(0)[size_t(i)], twin.out(0)[size_t(i)]) << i;
    EXPECT_NE(rig.out(0)[63], 0.0f);
}

TEST(ProcessState, MetersAreReadEveryTenthOfASecond) {
    Rig rig(48000.0, 480);
    rig.fill(0, 0.1f);
    for (int k = 0; k < 5; ++k) rig.pl().stageMeters[k].store(7.0);
    for (int b = 0; b < 9; ++b) rig.process(480);
    EXPECT_EQ(rig.pl().stageMeters[0].load(), 7.0);
    EXPECT_EQ(rig.pl().meterSamples, 4320);
    EXPECT_GT(rig.pl().cpuLoad.load(), 0.0);
    rig.process(480);
    EXPECT_EQ(rig.pl().meterSamples, 0);
    const double m = rig.pl().stageMeters[0].load();  // the amp channel's read-out
    EXPECT_NE(m, 7.0);
    EXPECT_TRUE(std::isfinite(m) && m >= 0.0);
}

// A state load while a block is in flight: that block's running peak must
// not replace the loaded one.
TEST(ProcessState, LoadedPeakSurvivesABlockInFlight) {
    Rig rig;
    rig.fill(0, 0.8f);
    rig.fill(1, 0.8f);
    rig.process(64);
    ASSERT_EQ(rig.pl().inputPeak.load(), double(0.8f));

    const std::string text = "30=0\n999=0.25\n";
    struct Src {
        const std::string* t;
        size_t pos;
    } src{&text, 0};
    const clap_istream stream{&src, [](const clap_istream* s, void* buf, uint64_t size) -> int64_t {
                                  auto* k = static_cast<Src*>(s->ctx);
                                  const size_t n = std::min<size_t>(size, k->t->size() - k->pos);
                                  std::memcpy(buf, k->t->data() + k->pos, n);
                                  k->pos += n;
                                  return int64_t(n);
                              }};
    ASSERT_TRUE(EXT_STATE.load(rig.plugin(), &stream));
    // The block in flight ends and stores its own running peak.
    rig.pl().inputPeak.store(0.8);
    rig.fill(0, 0.1f);
    rig.fill(1, 0.1f);
    rig.process(64);
    EXPECT_EQ(rig.pl().inputPeak.load(), 0.25);
    // The amp heard 0.1 / 0.25: as a twin with a fixed reference fed that.
    Rig twin;
    twin.pl().params[P_INPUT_REF].store(1.0);
    twin.fill(0, 1.0f);
    twin.fill(1, 1.0f);
    twin.process(64);
    twin.fill(0, 0.1f / 0.25f);
    twin.fill(1, 0.1f / 0.25f);
    twin.process(64);
    EXPECT_FLOAT_EQ(rig.out(0)[10], twin.out(0)[10]);
}
