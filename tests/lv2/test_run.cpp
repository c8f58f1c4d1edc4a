// The plug-ins run as an LV2 host runs them: at the usual rates, in blocks
// of 1 to 8192 frames with or without an announced block length, with
// control ports moved between blocks, and free-wheeling as in an export.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "tests/lv2/lv2_rig.h"
#include "tests/support/quiet_threads.h"

namespace {

using lv2test::Rig;

constexpr uint32_t MAX_FRAMES = 8192;
constexpr float LATENCY = 31.0f;

std::vector<float> sine(size_t n, double rate, double freq = 220.0, double amp = 0.1) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(amp * std::sin(2.0 * M_PI * freq * double(i) / rate));
    return x;
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(to - from));
}

// Runs the input through the rig in blocks of the given sizes, in turn,
// and returns each output channel whole.
std::vector<std::vector<float>> play(Rig& rig, const std::vector<float>& x, const std::vector<uint32_t>& blocks,
                                     size_t channels) {
    std::vector<std::vector<float>> out(channels);
    size_t at = 0;
    for (size_t k = 0; at < x.size(); ++k) {
        const uint32_t n = uint32_t(std::min<size_t>(blocks[k % blocks.size()], x.size() - at));
        rig.run({x.data() + at, x.data() + at}, n);
        for (size_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), rig.output(c).begin(), rig.output(c).begin() + n);
        at += n;
    }
    return out;
}

const std::vector<uint32_t> MIXED_BLOCKS = {1, 7, 64, 256, 1000, 4096, 8192, 3, 511};

TEST(Lv2Run, EveryRateAndBlockSizeGivesTheAmp) {
    for (const char* uri : {lv2test::STEREO, lv2test::MONO}) {
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            for (const uint32_t announced : {0u, MAX_FRAMES}) {
                Rig rig(uri, rate, MAX_FRAMES, announced);
                ASSERT_TRUE(rig.ok()) << uri << " at " << rate;
                rig.activate();
                const auto out = play(rig, sine(size_t(rate / 2), rate), MIXED_BLOCKS, 2);
                const std::string label = std::string(uri) + " at " + std::to_string(rate) +
                                          (announced ? " with a block length" : " without");
                EXPECT_EQ(rig.latency(), LATENCY) << label;
                for (const float v : out[0]) ASSERT_TRUE(std::isfinite(v)) << label;
                EXPECT_GT(rms(out[0], out[0].size() / 2, out[0].size()), 1e-3) << label;
                EXPECT_EQ(out[0], out[1]) << label << ": both outputs carry the one amp";
            }
        }
    }
}

// Runs longer than the plug-in was sized for are split into blocks of its
// size; the split is inaudible: a host's own blocks of any size give the
// same samples.
TEST(Lv2Run, SplittingLongRunsChangesNoSample) {
    const double rate = 48000.0;
    const std::vector<float> x = sine(3 * MAX_FRAMES, rate);
    Rig whole(lv2test::STEREO, rate, MAX_FRAMES, MAX_FRAMES);
    Rig split(lv2test::STEREO, rate, MAX_FRAMES);
    Rig small(lv2test::STEREO, rate, MAX_FRAMES, 64);
    ASSERT_TRUE(whole.ok() && split.ok() && small.ok());
    whole.activate();
    split.activate();
    small.activate();
    const auto a = play(whole, x, {MAX_FRAMES}, 1);
    const auto b = play(split, x, {MAX_FRAMES}, 1);
    const auto c = play(small, x, {64}, 1);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[0], c[0]);
}

// A control value set before activation is in force from the first block:
// the output level starts at its target, so the ratio is exact at once.
TEST(Lv2Run, ControlsSetBeforeActivationHoldFromTheFirstBlock) {
    const double rate = 48000.0;
    const std::vector<float> x = sine(4800, rate);
    Rig reference(lv2test::STEREO, rate, 512, 512), quiet(lv2test::STEREO, rate, 512, 512);
    ASSERT_TRUE(reference.ok() && quiet.ok());
    quiet.control("output_level") = -20.0f;
    reference.activate();
    quiet.activate();
    const auto a = play(reference, x, {512}, 1);
    const auto b = play(quiet, x, {512}, 1);
    EXPECT_NEAR(rms(b[0], 31, 512) / rms(a[0], 31, 512), 0.1, 1e-4);
}

// A port moved between blocks is a parameter change at the next block's
// start: the output level glides to -20 dB (20 ms time constant); the
// signal tap fades out and back in without a click or a non-finite sample.
// Each instance runs its blocks back to back (a pause between calls would
// count as a stopped transport and reset the amp).
TEST(Lv2Run, ControlChangesBetweenBlocksReachTheAmp) {
    const double rate = 48000.0;
    const uint32_t block = 256;
    const size_t change = 48 * block;
    const std::vector<float> x = sine(size_t(rate), rate);
    const auto render = [&](float level) {
        Rig rig(lv2test::STEREO, rate, block, block);
        EXPECT_TRUE(rig.ok());
        rig.activate();
        std::vector<float> out;
        for (size_t at = 0; at + block <= x.size(); at += block) {
            if (at == change) rig.control("output_level") = level;
            rig.run({x.data() + at, x.data() + at}, block);
            out.insert(out.end(), rig.output(0).begin(), rig.output(0).begin() + block);
        }
        rig.control("signal_tap") = 0.0f;
        for (size_t at = 0; at + block <= x.size(); at += block) {
            rig.run({x.data() + at, x.data() + at}, block);
            for (uint32_t i = 0; i < block; ++i) EXPECT_TRUE(std::isfinite(rig.output(0)[i]));
        }
        return out;
    };
    const std::vector<float> a = render(0.0f), b = render(-20.0f);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::vector<float>(a.begin(), a.begin() + long(change)),
              std::vector<float>(b.begin(), b.begin() + long(change)));
    EXPECT_NEAR(rms(b, change + 9600, b.size()) / rms(a, change + 9600, a.size()), 0.1, 1e-3);
}

// A free-wheeling host (an export) runs the plug-in offline: a core switch
// completes in the run call that brings it, and a pause between calls is a
// slow host, not a stopped transport. So an export sounds the same however
// the host paces it. The switches: 2x to 4x oversampling in the block after
// activation, while the activation's worker may still be settling the power
// amplifier, then the channel, then 4x to 1x.
struct PortSwitch {
    size_t block;
    const char* port;
    float value;
};
const std::vector<PortSwitch> CORE_SWITCHES = {{1, "oversampling", 2.0f}, {100, "channel", 1.0f},
                                               {200, "oversampling", 0.0f}};
constexpr size_t EXPORT_BLOCKS = 300;
constexpr uint32_t EXPORT_BLOCK = 256;

// Renders a stereo input free-wheeling into a fresh instance, with the
// switches, calling beforeEach(block) before every run call.
std::vector<std::vector<float>> exportRender(const std::vector<std::vector<float>>& x,
                                             const std::vector<PortSwitch>& switches,
                                             const std::function<void(size_t)>& beforeEach) {
    Rig rig(lv2test::STEREO, 48000.0, EXPORT_BLOCK, EXPORT_BLOCK);
    EXPECT_TRUE(rig.ok());
    if (!rig.ok()) return {};
    rig.activate();
    rig.freewheel() = 1.0f;  // as a host starting its export on a running plug-in
    std::vector<std::vector<float>> y(2);
    for (size_t b = 0; b < EXPORT_BLOCKS; ++b) {
        for (const PortSwitch& s : switches)
            if (s.block == b) rig.control(s.port) = s.value;
        beforeEach(b);
        const size_t at = b * EXPORT_BLOCK;
        rig.run({x[0].data() + at, x[1].data() + at}, EXPORT_BLOCK);
        for (size_t c = 0; c < 2; ++c)
            y[c].insert(y[c].end(), rig.output(c).begin(), rig.output(c).begin() + EXPORT_BLOCK);
    }
    return y;
}

size_t firstDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    for (size_t i = 0; i < a[0].size(); ++i)
        if (a[0][i] != b[0][i] || a[1][i] != b[1][i]) return i;
    return a[0].size();
}

// A slow host: each run call waits until the plug-in's workers are idle, and
// one block comes after a pause longer than a stopped transport's. Neither
// decides the outcome: free-wheeling, no timing may show in the samples.
void slowHost(size_t block) {
    vextest::waitForOtherThreads();
    if (block == 150) std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(Lv2Run, FreeWheelingExportsArePacedAndBackToBackTheSameBits) {
    const size_t n = EXPORT_BLOCKS * EXPORT_BLOCK;
    const std::vector<std::vector<float>> x = {sine(n, 48000.0, 110.0, 0.3), sine(n, 48000.0, 196.0, 0.25)};
    // Back to back first, while the module's caches hold only what
    // activation settled.
    const auto backToBack = exportRender(x, CORE_SWITCHES, [](size_t) {});
    const auto paced = exportRender(x, CORE_SWITCHES, slowHost);
    ASSERT_EQ(backToBack.size(), 2u);
    ASSERT_EQ(paced.size(), 2u);
    EXPECT_EQ(firstDifference(backToBack, paced), n);

    // Each switch is heard from the first frame of the block whose run call
    // brings it.
    std::vector<PortSwitch> upTo;
    for (const PortSwitch& s : CORE_SWITCHES) {
        SCOPED_TRACE(s.port);
        const auto before = exportRender(x, upTo, [](size_t) {});
        ASSERT_EQ(before.size(), 2u);
        EXPECT_EQ(firstDifference(before, paced), s.block * EXPORT_BLOCK) << "switch in block " << s.block;
        upTo.push_back(s);
    }
}

}  // namespace
