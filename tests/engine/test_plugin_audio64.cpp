// 64-bit audio through the real entry: the 64-bit path is the 32-bit path
// (the input is rounded to float on the way in, the float output is exact in
// double), whether the host hands separate buffers or processes in place,
// through a core switch and both engines; and the audio thread allocates
// nothing for 64-bit blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "clap/vex_params.h"
#include "tests/engine/plugin_session.h"
#include "tests/support/alloc_counter.h"

namespace {

using namespace e2e;

constexpr size_t BLOCKS = 120;
constexpr size_t SWITCH_BLOCK = 50;  // "Preamp 2" from here on: a core switch

// Two different channels (both engines run), computed in double precision so
// that the 64-bit input carries bits the 32-bit one cannot.
vexhost::Audio64 input64() {
    const double pi = 3.14159265358979323846;
    vexhost::Audio64 x(2, std::vector<double>(BLOCKS * BLOCK));
    for (size_t i = 0; i < x[0].size(); ++i) {
        const double t = double(i) / RATE;
        x[0][i] = 0.3 * std::sin(2 * pi * 196.0 * t) * std::exp(-2.0 * t);
        x[1][i] = 0.2 * std::sin(2 * pi * 329.6 * t) + 0.05 * std::sin(2 * pi * 1201.3 * t);
    }
    return x;
}

vexhost::Audio32 rounded(const vexhost::Audio64& x) {
    vexhost::Audio32 y(x.size());
    for (size_t c = 0; c < x.size(); ++c) y[c].assign(x[c].begin(), x[c].end());
    return y;
}

template <class Audio>
Audio slice(const Audio& x, size_t block) {
    Audio y(x.size());
    for (size_t c = 0; c < x.size(); ++c)
        y[c].assign(x[c].begin() + long(block * BLOCK), x[c].begin() + long((block + 1) * BLOCK));
    return y;
}

template <class Audio>
void append(Audio& all, const Audio& part) {
    all.resize(part.size());
    for (size_t c = 0; c < part.size(); ++c) all[c].insert(all[c].end(), part[c].begin(), part[c].end());
}

std::vector<vexhost::EventBytes> eventsAt(size_t block) {
    return block == SWITCH_BLOCK ? events({{P_CHANNEL, 1}}) : std::vector<vexhost::EventBytes>{};
}

// A fresh instance rendering offline, so that the core switch lands on the
// same sample in both renders compared.
std::unique_ptr<Session> offlineSession() {
    auto s = std::make_unique<Session>(RATE, Params{}, Mode::Offline);
    EXPECT_TRUE(s->ok());
    return s;
}

vexhost::Audio32 render32(const vexhost::Audio32& x) {
    auto s = offlineSession();
    vexhost::Audio32 all, out(2);
    for (size_t b = 0; s->ok() && b < BLOCKS; ++b) {
        s->instance().process(slice(x, b), out, eventsAt(b));
        append(all, out);
    }
    return all;
}

vexhost::Audio64 render64(const vexhost::Audio64& x, bool inPlace) {
    auto s = offlineSession();
    vexhost::Audio64 all, out(2);
    for (size_t b = 0; s->ok() && b < BLOCKS; ++b) {
        vexhost::Audio64 block = slice(x, b);
        if (inPlace) {
            s->instance().processInPlace(block, eventsAt(b));
            append(all, block);
        } else {
            s->instance().process(block, out, eventsAt(b));
            append(all, out);
        }
    }
    return all;
}

TEST(PluginAudio64, SoundsAsThe32BitPath) {
    const vexhost::Audio64 x = input64();
    const vexhost::Audio32 y32 = render32(rounded(x));
    ASSERT_EQ(y32.size(), 2u);
    ASSERT_EQ(y32[0].size(), BLOCKS * BLOCK);
    double peak = 0.0, channelsApart = 0.0;
    for (size_t i = 0; i < y32[0].size(); ++i) {
        peak = std::fmax(peak, std::fabs(y32[0][i]));
        channelsApart = std::fmax(channelsApart, std::fabs(y32[0][i] - y32[1][i]));
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_GT(channelsApart, 0.01);  // two engines at work
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "out of place");
        const vexhost::Audio64 y64 = render64(x, inPlace);
        ASSERT_EQ(y64.size(), 2u);
        ASSERT_EQ(y64[0].size(), y32[0].size());
        double largest = 0.0;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < y64[c].size(); ++i)
                largest = std::fmax(largest, std::fabs(y64[c][i] - double(y32[c][i])));
        EXPECT_EQ(largest, 0.0);
    }
}

// Steady blocks, after the first ones have let the second engine take its
// copy, live and offline; the counter counts this thread only (the
// plug-in's audio thread).
TEST(PluginAudio64, BlocksDoNotAllocate) {
    const vexhost::Audio64 x = input64();
    for (const bool offline : {false, true})
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(inPlace ? "in place" : "out of place") + (offline ? ", offline" : ""));
            Session s;
            ASSERT_TRUE(s.ok());
            if (offline) {
                ASSERT_TRUE(s.instance().setRenderMode(CLAP_RENDER_OFFLINE));
            }
            vexhost::Audio64 out(2, std::vector<double>(BLOCK)), io(2, std::vector<double>(BLOCK));
            uint64_t count = 0;
            double heard = 0.0;
            for (size_t b = 0; b < 60; ++b) {
                const vexhost::Audio64 in = slice(x, b);
                io = in;  // sized once: copies in place
                vextest::AllocationScope scope;
                if (inPlace)
                    s.instance().processInPlace(io);
                else
                    s.instance().process(in, out);
                if (b < 10) continue;
                count += scope.count();
                const vexhost::Audio64& y = inPlace ? io : out;
                for (size_t i = 0; i < BLOCK; ++i) heard = std::fmax(heard, std::fabs(y[0][i] - in[0][i]));
            }
            EXPECT_EQ(count, 0u);
            EXPECT_GT(heard, 0.01);  // the amp's output, not the input left in place
        }
}

}  // namespace
