/*
 * Loads the built module once per test program and hands out instances of it, optionally
 * activated. Open, create and activate failures become non-fatal test failures, and whatever
 * pointer results is still returned. The audio helpers build constant blocks and a 48 kHz sine.
 * They drive an instance either by repeating one block or by cutting a mono signal into
 * block-sized chunks, and pass events only with the first block.
 */
#include "tests/shell/shell_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace shelltest {

std::shared_ptr<vexhost::Module> module() {
    // Initialised once on the first call; a failed open is not retried, so every later call
    // returns the same empty pointer.
    static std::shared_ptr<vexhost::Module> mod = [] {
        std::shared_ptr<vexhost::Module> m;
        const vexhost::Status s = vexhost::openModule(VEX_CLAP_PATH, m);
        EXPECT_TRUE(s.ok) << s.message;
        return m;
    }();
    return mod;
}

std::unique_ptr<vexhost::Instance> openPlugin(const vexhost::HostOptions& options) {
    std::unique_ptr<vexhost::Instance> inst;
    auto mod = module();
    if (!mod) return inst;
    const vexhost::Status s = mod->createInstance(inst, {}, options);
    EXPECT_TRUE(s.ok) << s.message;
    return inst;
}

std::unique_ptr<vexhost::Instance> activePlugin(double rate, uint32_t maxFrames, const vexhost::HostOptions& options) {
    auto inst = openPlugin(options);
    if (!inst) return inst;
    const vexhost::Status s = inst->activate(rate, 1, maxFrames);
    EXPECT_TRUE(s.ok) << s.message;
    return inst;
}

vexhost::Audio32 constant(int channels, uint32_t frames, float value) {
    return vexhost::Audio32(size_t(channels), std::vector<float>(frames, value));
}

vexhost::Audio32 run(vexhost::Instance& inst, const vexhost::Audio32& in, int blocks,
                     const std::vector<vexhost::EventBytes>& events) {
    vexhost::Audio32 out(in.size());
    // Each block overwrites out, so only the last block's output is returned.
    for (int b = 0; b < blocks; ++b) inst.process(in, out, b == 0 ? events : std::vector<vexhost::EventBytes>{});
    return out;
}

std::vector<float> sine(size_t n, double amplitude, double hz) {
    std::vector<float> s(n);
    // The rate is fixed at 48000 whatever the instance runs at; at 441 Hz one period is about
    // 108.8 samples.
    for (size_t i = 0; i < n; ++i) s[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / 48000.0));
    return s;
}

std::vector<float> render(vexhost::Instance& inst, const std::vector<float>& in, uint32_t block,
                          const std::vector<vexhost::EventBytes>& events, int channels) {
    std::vector<float> y;
    vexhost::Audio32 out{size_t(channels)};
    for (size_t pos = 0; pos < in.size(); pos += block) {
        // The last chunk may be short: 1000 samples in blocks of 256 go as 256, 256, 256 and 232.
        const size_t n = std::min<size_t>(block, in.size() - pos);
        const vexhost::Audio32 chunk(size_t(channels), std::vector<float>(in.begin() + long(pos), in.begin() + long(pos + n)));
        inst.process(chunk, out, pos == 0 ? events : std::vector<vexhost::EventBytes>{});
        y.insert(y.end(), out[0].begin(), out[0].end());
    }
    return y;
}

}  // namespace shelltest
