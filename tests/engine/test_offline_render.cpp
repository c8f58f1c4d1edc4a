// Offline renders through the real entry are reproducible. A bounce makes
// its process calls back to back; a host playing live leaves the plug-in's
// workers time between them. Rendered offline, a switch sequence sounds the
// same either way, bit for bit, and each switch is heard from the very
// sample its block starts at.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "clap/vex_params.h"
#include "tests/engine/plugin_session.h"
#include "tests/support/quiet_threads.h"

namespace {

using namespace e2e;

// An oversampling switch (2x to 4x), a channel switch and the signal tap to
// the preamp and back, on stereo input. The first comes soon after
// activation, while the activation's worker may still be settling the 4x
// power amplifier.
constexpr size_t BLOCKS = 320;
struct Change {
    size_t block;
    Params params;
};
const std::vector<Change> SWITCHES = {
    {100, {{P_OVERSAMPLING, 2}}}, {200, {{P_CHANNEL, 1}}}, {250, {{P_SIGNAL_TAP, 0}}}, {280, {{P_SIGNAL_TAP, 1}}}};

Stereo input() {
    const std::vector<float> l = bandNoise(BLOCKS * BLOCK, 0.3), r = sine(BLOCKS * BLOCK, 196.0, 0.25);
    return {l, r};
}

// Renders the input offline with the switches, calling beforeEach before
// every process call.
Stereo renderOffline(const Stereo& x, const std::vector<Change>& changes, const std::function<void()>& beforeEach) {
    Session s;
    EXPECT_TRUE(s.ok());
    if (!s.ok()) return {};
    EXPECT_TRUE(s.instance().setRenderMode(CLAP_RENDER_OFFLINE));
    Stereo y{std::vector<float>(x.l.size()), std::vector<float>(x.l.size())};
    vexhost::Audio32 in(2), out(2);
    for (size_t b = 0; b < BLOCKS; ++b) {
        const long from = long(b * BLOCK), to = long((b + 1) * BLOCK);
        in[0].assign(x.l.begin() + from, x.l.begin() + to);
        in[1].assign(x.r.begin() + from, x.r.begin() + to);
        std::vector<vexhost::EventBytes> ev;
        for (const Change& c : changes)
            if (c.block == b) ev = events(c.params);
        beforeEach();
        s.instance().process(in, out, ev);
        std::copy(out[0].begin(), out[0].end(), y.l.begin() + from);
        std::copy(out[1].begin(), out[1].end(), y.r.begin() + from);
    }
    return y;
}

size_t firstDifference(const Stereo& a, const Stereo& b) {
    for (size_t i = 0; i < a.l.size(); ++i)
        if (a.l[i] != b.l[i] || a.r[i] != b.r[i]) return i;
    return a.l.size();
}

TEST(OfflineRender, PacedAndBackToBackCallsRenderTheSameBits) {
    const Stereo x = input();
    // Back to back first, while this process's caches hold only what
    // activation settled.
    const Stereo backToBack = renderOffline(x, SWITCHES, [] {});
    const Stereo paced = renderOffline(x, SWITCHES, vextest::waitForOtherThreads);
    ASSERT_EQ(backToBack.l.size(), x.l.size());
    ASSERT_EQ(paced.l.size(), x.l.size());
    EXPECT_EQ(firstDifference(backToBack, paced), x.l.size());

    // Each switch is heard from the start of the block that brings it. The
    // tap's fade begins at full weight on the old path, so its first sample
    // may still be the old sound.
    std::vector<Change> upTo;
    size_t from = 0;
    for (const Change& c : SWITCHES) {
        SCOPED_TRACE(c.block);
        const Stereo before = renderOffline(x, upTo, [] {});
        const size_t heard = firstDifference(before, paced);
        EXPECT_GE(heard, c.block * BLOCK) << "previous switch at " << from;
        EXPECT_LE(heard, c.block * BLOCK + 1) << "previous switch at " << from;
        upTo.push_back(c);
        from = c.block * BLOCK;
    }
}

}  // namespace
