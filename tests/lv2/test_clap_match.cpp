// One sound in two formats: the demo riff through the LV2 plug-in equals its
// render through the .clap with the project's CLAP host (as vex-render and
// vex-fidelity render), sample for sample, at the default setting, 4x,
// tap Preamp and reverb 5, and through the mono-in plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "clap/vex_params.h"
#include "tests/lv2/lv2_rig.h"
#include "tools/demo_riff.h"
#include "tools/memory_render.h"

namespace {

constexpr uint32_t BLOCK = 256;
constexpr size_t SECONDS = 2;
// Both formats run the very same objects on the same blocks: any difference
// beyond the last bit of a float would be a fault of the adapter.
constexpr double FLOAT_ROUNDING = 1e-7;

struct Case {
    const char* label;
    const char* uri;
    std::vector<vexrender::ParamValue> params;
    std::vector<std::pair<const char*, float>> ports;
};

std::vector<float> riff() {
    std::vector<float> x = vexrender::demoRiff();
    x.resize(SECONDS * vexrender::DEMO_SAMPLE_RATE);
    return x;
}

// The input on every input port, silence after it for the latency; the
// output comes back aligned with the input.
std::vector<std::vector<float>> lv2Render(const Case& c, const std::vector<float>& input, uint32_t latency) {
    lv2test::Rig rig(c.uri, vexrender::DEMO_SAMPLE_RATE, BLOCK, BLOCK);
    EXPECT_TRUE(rig.ok());
    if (!rig.ok()) return {};
    for (const auto& [symbol, value] : c.ports) rig.control(symbol) = value;
    rig.activate();
    std::vector<float> padded = input;
    padded.resize(input.size() + latency + BLOCK, 0.0f);
    std::vector<std::vector<float>> out(2);
    for (size_t at = 0; at < input.size() + latency; at += BLOCK) {
        rig.run({padded.data() + at, padded.data() + at}, BLOCK);
        for (size_t ch = 0; ch < 2; ++ch)
            out[ch].insert(out[ch].end(), rig.output(ch).begin(), rig.output(ch).begin() + BLOCK);
    }
    for (auto& ch : out) ch = std::vector<float>(ch.begin() + latency, ch.begin() + long(latency + input.size()));
    return out;
}

TEST(Lv2ClapMatch, SameRenderSampleForSample) {
    const Case cases[] = {
        {"default", lv2test::STEREO, {}, {}},
        {"4x", lv2test::STEREO, {{P_OVERSAMPLING, 2.0}}, {{"oversampling", 2.0f}}},
        {"tap Preamp", lv2test::STEREO, {{P_SIGNAL_TAP, 0.0}}, {{"signal_tap", 0.0f}}},
        {"reverb 5", lv2test::STEREO, {{P_REVERB, 5.0}}, {{"reverb", 5.0f}}},
        {"default, mono in", lv2test::MONO, {}, {}},
    };
    const std::vector<float> x = riff();
    for (const Case& c : cases) {
        std::vector<float> clap;
        ASSERT_TRUE(vexrender::renderInMemory(VEX50_CLAP, c.params, x, vexrender::DEMO_SAMPLE_RATE, clap))
            << c.label;
        const auto lv2 = lv2Render(c, x, 31);
        ASSERT_EQ(lv2.size(), 2u) << c.label;
        ASSERT_EQ(lv2[0].size(), clap.size()) << c.label;
        double largest = 0.0, peak = 0.0;
        for (size_t i = 0; i < clap.size(); ++i) {
            largest = std::max(largest, std::fabs(double(lv2[0][i]) - clap[i]));
            peak = std::max(peak, std::fabs(double(clap[i])));
        }
        EXPECT_LE(largest, FLOAT_ROUNDING) << c.label;
        EXPECT_GT(peak, 0.01) << c.label << ": the render is not silent";
        EXPECT_EQ(lv2[0], lv2[1]) << c.label << ": both outputs carry the amp";
    }
}

}  // namespace
