// Process-loop mechanics seen through the module's entry: output gain and
// its glide, the declick fade around a signal-tap change, the automatic
// input reference and the buffer variants a host may hand over.
//
// Each instance is compared with a twin that differs only in the thing under
// test: the amp itself is deterministic, so any difference between the two
// outputs is the loop's own doing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "clap/vex_params.h"
#include "tests/shell/shell_fixture.h"

using shelltest::activePlugin;
using shelltest::openPlugin;
using shelltest::constant;
using shelltest::render;
using shelltest::run;
using shelltest::sine;
using vexhost::EventBytes;
using vexhost::paramValueEvent;

namespace {

// Fixed 0 dBFS input reference: the input reaches the amp unscaled.
const EventBytes FIXED_REF = paramValueEvent(0, P_INPUT_REF, 1.0);
// Tube distortion off: the linear preamp does not feel the power amplifier's
// supply sag, so a signal-tap change leaves it exactly where a twin with the
// other tap is, and at rest (zero input from the start) its output is 0.
const EventBytes LINEAR = paramValueEvent(0, P_DISTORTION, 0.0);

// An instance whose parameters are set before activation, so that its first
// core (built by activation) is the one these settings ask for.
std::unique_ptr<vexhost::Instance> activeWith(const std::vector<EventBytes>& params) {
    auto inst = openPlugin();
    if (!inst || !inst->flushParams(params) || !inst->activate(48000.0, 1, 512)) return nullptr;
    return inst;
}

double raisedCosine(int pos, int len) { return 0.5 - 0.5 * std::cos(std::numbers::pi * pos / len); }

std::vector<float> slice(const std::vector<float>& x, size_t from, size_t n) {
    return {x.begin() + long(from), x.begin() + long(from + n)};
}

// Renders `first`, then `second` with `events` at its start; returns both.
std::vector<float> renderWithChange(vexhost::Instance& inst, const std::vector<float>& signal, size_t at,
                                    uint32_t block, const std::vector<EventBytes>& events) {
    std::vector<float> y = render(inst, slice(signal, 0, at), block, {FIXED_REF});
    const std::vector<float> rest = render(inst, slice(signal, at, signal.size() - at), block, events);
    y.insert(y.end(), rest.begin(), rest.end());
    return y;
}

}  // namespace

TEST(Process, FirstBlockStartsAtTheOutputGain) {
    const std::vector<float> x = sine(256);
    auto loud = shelltest::openPlugin();
    auto plain = activePlugin();
    ASSERT_TRUE(loud && plain);
    // Set before activation: in force from the first sample, with no ramp.
    ASSERT_TRUE(loud->flushParams({FIXED_REF, paramValueEvent(0, P_OUTPUT_LEVEL, 6.0)}));
    ASSERT_TRUE(loud->activate(48000.0, 1, 512));
    const auto a = render(*loud, x, 64);
    const auto b = render(*plain, x, 64, {FIXED_REF});
    const double g = std::pow(10.0, 6.0 / 20.0);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(a[i], float(double(b[i]) * g)) << i;
}

TEST(Process, OutputGainGlidesWithA20msTimeConstant) {
    const double rate = 48000.0;
    const std::vector<float> x = sine(512 + 4096);
    auto changed = activePlugin();
    auto plain = activePlugin();
    ASSERT_TRUE(changed && plain);
    const auto a = renderWithChange(*changed, x, 512, 512, {paramValueEvent(0, P_OUTPUT_LEVEL, -20.0)});
    const auto b = renderWithChange(*plain, x, 512, 512, {});
    // One-pole smoothing: g(j) = 0.1 + 0.9 exp(-(j + 1) / (0.02 rate)).
    for (size_t j = 0; j < 4096; ++j) {
        const double g = 0.1 + 0.9 * std::exp(-double(j + 1) / (0.02 * rate));
        ASSERT_NEAR(a[512 + j], b[512 + j] * g, 1e-6 * std::fabs(b[512 + j]) + 1e-9) << j;
    }
    for (size_t i = 0; i < 512; ++i) ASSERT_EQ(a[i], b[i]) << i;
}

// At 48 kHz: 144 samples fade out with the old setting, then 32 exact zeros
// (the change, 30 muted samples and the fade-in's first sample of weight 0),
// then 191 rising samples, then full level with the new setting.
TEST(Process, SignalTapChangeIsFadedOutAndIn) {
    const size_t at = 700;
    const std::vector<float> x = sine(at + 600);
    for (uint32_t block : {512u, 100u, 7u}) {
        SCOPED_TRACE(block);
        auto faded = activeWith({LINEAR});
        auto before = activeWith({LINEAR});  // keeps the old setting
        auto after = activeWith({paramValueEvent(0, P_SIGNAL_TAP, 0.0), LINEAR});  // the new setting throughout
        ASSERT_TRUE(faded && before && after);
        const auto y = renderWithChange(*faded, x, at, block, {paramValueEvent(0, P_SIGNAL_TAP, 0.0)});
        const auto old = renderWithChange(*before, x, at, block, {});
        const auto neu = renderWithChange(*after, x, at, block, {});
        for (size_t i = 0; i < at; ++i) ASSERT_EQ(y[i], old[i]) << i;
        for (int j = 0; j < 144; ++j)
            ASSERT_EQ(y[at + j], float(double(old[at + j]) * (1.0 - raisedCosine(j, 144)))) << j;
        for (int j = 144; j < 176; ++j) ASSERT_EQ(y[at + j], 0.0f) << j;
        for (int j = 176; j < 367; ++j)
            ASSERT_NEAR(y[at + j], neu[at + j] * raisedCosine(j - 175, 192), 1e-7) << j;
        for (int j = 367; j < 600; ++j) ASSERT_NEAR(y[at + j], neu[at + j], 1e-7) << j;
        EXPECT_EQ(faded->paramValue(P_SIGNAL_TAP), 0.0);
    }
}

// Longest run of exact zeros in the output from `from` on.
size_t longestSilence(const std::vector<float>& y, size_t from) {
    size_t best = 0, runLength = 0;
    for (size_t i = from; i < y.size(); ++i) {
        runLength = y[i] == 0.0f ? runLength + 1 : 0;
        best = std::max(best, runLength);
    }
    return best;
}

TEST(Process, OtherChangesAndChangesDuringAFadeAreNotFaded) {
    const std::vector<float> x = sine(2000);
    // A tone control goes straight to the amp: no mute.
    auto tone = activePlugin();
    ASSERT_TRUE(tone);
    EXPECT_EQ(longestSilence(renderWithChange(*tone, x, 512, 64, {paramValueEvent(0, P_TREBLE, 3.0)}), 512), 0u);

    // A tap change during the fade-in of an earlier one does not restart it.
    // The input is silent until that second change, so every state is still
    // at rest there and the output from then on is the running ramp times
    // the output of a twin that has the final tap throughout.
    std::vector<float> late(712, 0.0f);
    const std::vector<float> tail = slice(x, 0, 1288);
    late.insert(late.end(), tail.begin(), tail.end());
    auto twice = activeWith({LINEAR});
    auto amp = activeWith({LINEAR});
    ASSERT_TRUE(twice && amp);
    std::vector<float> y =
        renderWithChange(*twice, slice(late, 0, 712), 512, 512, {paramValueEvent(0, P_SIGNAL_TAP, 0.0)});
    const std::vector<float> rest = render(*twice, slice(late, 712, 1288), 64, {paramValueEvent(0, P_SIGNAL_TAP, 1.0)});
    y.insert(y.end(), rest.begin(), rest.end());
    const auto ref = renderWithChange(*amp, late, 512, 512, {});
    EXPECT_EQ(longestSilence(y, 712 + 32), 0u);  // after the sine's first 0 and the 31-sample latency
    for (size_t i = 712; i < 512 + 367; ++i)
        ASSERT_NEAR(y[i], ref[i] * raisedCosine(int(i) - 512 - 175, 192), 1e-7) << i;  // the same ramp
    for (size_t i = 512 + 367; i < y.size(); ++i) ASSERT_NEAR(y[i], ref[i], 1e-7) << i;
}

TEST(Process, ResetAppliesAPendingTapChangeAtOnce) {
    const std::vector<float> x = sine(1024);
    auto inst = activePlugin();
    ASSERT_TRUE(inst);
    renderWithChange(*inst, slice(x, 0, 576), 512, 64, {paramValueEvent(0, P_SIGNAL_TAP, 0.0)});  // fading out
    inst->reset();
    EXPECT_EQ(longestSilence(render(*inst, slice(x, 576, 448), 64), 0), 0u);
}

// The automatic reference scales each sample by the inverse of the largest
// magnitude so far (at most by 100); magnitudes beyond 1000 are corrupt, like
// non-finite ones, and leave the reference alone: one bad sample must not
// latch the amp 60 dB quieter for good. The amp must receive exactly what a
// fixed-reference twin is fed pre-scaled.
TEST(Process, AutomaticInputReference) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> x = {0.001f, 0.005f, 0.02f, 0.04f, 0.01f, 1500.0f, 0.5f, nan, 1e30f, -0.25f};
    const double gain[] = {100, 100, 50, 25, 25, 25, 2, 2, 2, 2};
    std::vector<float> scaled(x.size());
    for (size_t i = 0; i < x.size(); ++i) scaled[i] = float(double(x[i]) * gain[i]);

    auto autoRef = activePlugin();
    auto fixedRef = activePlugin();
    ASSERT_TRUE(autoRef && fixedRef);
    const auto a = render(*autoRef, x, 4);
    const auto b = render(*fixedRef, scaled, 4, {FIXED_REF});
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;

    // The peak persists across activations.
    autoRef->deactivate();
    fixedRef->deactivate();
    ASSERT_TRUE(autoRef->activate(44100.0, 1, 64));
    ASSERT_TRUE(fixedRef->activate(44100.0, 1, 64));
    const auto c = render(*autoRef, {0.5f, 0.25f}, 2);
    const auto d = render(*fixedRef, {1.0f, 0.5f}, 2);
    EXPECT_EQ(c, d);
}

TEST(Process, BufferVariants) {
    const std::vector<float> x = sine(3000);
    auto inst = activePlugin(48000.0, 64);
    auto twin = activePlugin(48000.0, 64);
    ASSERT_TRUE(inst && twin);

    // A block larger than announced is processed after a resize, like the
    // same signal in announced blocks.
    const auto big = render(*inst, x, 3000, {FIXED_REF});
    const auto small = render(*twin, x, 64, {FIXED_REF});
    ASSERT_EQ(big.size(), 3000u);
    EXPECT_EQ(big, small);

    // 64-bit buffers carry the same samples as 32-bit ones. The twin's long
    // render is a pause for the first instance, which a slow build can take
    // for a stalled transport: reset both so they start alike either way.
    inst->reset();
    twin->reset();
    vexhost::Audio64 in64(2, std::vector<double>(256));
    vexhost::Audio32 in32(2, std::vector<float>(256));
    for (size_t i = 0; i < 256; ++i) {
        in32[0][i] = in32[1][i] = x[i];
        in64[0][i] = in64[1][i] = x[i];
    }
    vexhost::Audio64 out64(2);
    vexhost::Audio32 out32(2);
    inst->process(in64, out64);
    twin->process(in32, out32);
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(out64[0][i], double(out32[0][i])) << i;

    // Stereo input into a mono output: the first input channel alone (both
    // reset again, as above: the twin's call can pass for a stall).
    inst->reset();
    twin->reset();
    vexhost::Audio32 stereo = {slice(x, 0, 64), std::vector<float>(64, 0.7f)};
    vexhost::Audio32 mono(1), ref(1);
    inst->process(stereo, mono);
    twin->process({slice(x, 0, 64)}, ref);
    EXPECT_EQ(mono[0], ref[0]);

    // Mono input into three outputs: every channel carries it.
    vexhost::Audio32 three(3);
    inst->process({slice(x, 64, 64)}, three);
    EXPECT_EQ(three[1], three[0]);
    EXPECT_EQ(three[2], three[0]);
}

TEST(Process, MissingBuffersAndZeroFrames) {
    auto inst = activePlugin(48000.0, 64);
    ASSERT_TRUE(inst);
    run(*inst, constant(1, 64, 0.0f), 1, {FIXED_REF});
    std::vector<float> left(16, 9.0f), right(16, 9.0f);
    float* outPtrs[2] = {left.data(), right.data()};
    clap_audio_buffer out{};
    out.data32 = outPtrs;
    out.channel_count = 2;
    clap_process pr{};
    pr.audio_outputs = &out;
    pr.audio_outputs_count = 1;

    // Zero frames: nothing is written.
    pr.frames_count = 0;
    EXPECT_EQ(inst->processRaw(pr), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(left[0], 9.0f);

    // No input buffer: silence.
    pr.frames_count = 16;
    EXPECT_EQ(inst->processRaw(pr), CLAP_PROCESS_CONTINUE);
    for (size_t i = 0; i < 16; ++i) ASSERT_EQ(left[i] + right[i], 0.0f) << i;

    // An input buffer with no channel pointers reads as silence.
    std::fill(left.begin(), left.end(), 9.0f);
    clap_audio_buffer in{};
    in.channel_count = 2;
    pr.audio_inputs = &in;
    pr.audio_inputs_count = 1;
    EXPECT_EQ(inst->processRaw(pr), CLAP_PROCESS_CONTINUE);
    {
        // A twin given real zeros after the same calls sounds the same.
        auto twin = activePlugin(48000.0, 64);
        ASSERT_TRUE(twin);
        run(*twin, constant(1, 64, 0.0f), 1, {FIXED_REF});
        clap_process tp = pr;
        tp.audio_inputs = nullptr;
        tp.audio_inputs_count = 0;
        std::vector<float> tl(16), tr(16), zeros(16, 0.0f);
        float* twinOut[2] = {tl.data(), tr.data()};
        float* zeroIn[2] = {zeros.data(), zeros.data()};
        clap_audio_buffer to = out, ti{};
        to.data32 = twinOut;
        ti.data32 = zeroIn;
        ti.channel_count = 2;
        tp.audio_outputs = &to;
        tp.frames_count = 0;
        twin->processRaw(tp);
        tp.frames_count = 16;
        twin->processRaw(tp);
        tp.audio_inputs = &ti;
        tp.audio_inputs_count = 1;
        twin->processRaw(tp);
        EXPECT_EQ(left[3], tl[3]);
    }

    // An output channel with neither pointer is skipped.
    out.data32 = nullptr;
    EXPECT_EQ(inst->processRaw(pr), CLAP_PROCESS_CONTINUE);

    // Not activated: silence.
    auto inactive = shelltest::openPlugin();
    ASSERT_TRUE(inactive);
    out.data32 = outPtrs;
    std::fill(left.begin(), left.end(), 9.0f);
    EXPECT_EQ(inactive->processRaw(pr), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(left[3], 0.0f);
}
