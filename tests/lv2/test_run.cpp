// The plug-ins run as an LV2 host runs them: at the usual rates, in blocks
// of 1 to 8192 frames with or without an announced block length, with
// control ports moved between blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/lv2/lv2_rig.h"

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

}  // namespace
