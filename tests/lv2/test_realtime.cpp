// run() allocates and frees nothing on the audio thread: from the first
// block after activation, in steady state, while every knob moves each
// block, through switch changes that build new cores, and on runs longer
// than the plug-in's block that the adapter splits. The counter counts the
// calling thread only, so the plug-in's workers need not be waited for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/lv2/lv2_rig.h"
#include "tests/support/alloc_counter.h"

namespace {

using lv2test::Rig;

constexpr double RATE = 48000.0;
constexpr uint32_t BLOCK = 256;

std::vector<float> sine(size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(0.2 * std::sin(2.0 * M_PI * 196.0 * double(i) / RATE));
    return x;
}

// Allocations of `blocks` runs of `frames`, with `move` changing ports
// before each run (outside the count).
template <class Move>
uint64_t countRuns(Rig& rig, int blocks, uint32_t frames, Move move) {
    const std::vector<float> x = sine(frames);
    const std::vector<const float*> input = {x.data(), x.data()};
    uint64_t count = 0;
    for (int b = 0; b < blocks; ++b) {
        move(b);
        vextest::AllocationScope scope;
        rig.run(input, frames);
        count += scope.count();
    }
    return count;
}

const char* const KNOBS[] = {"preamp_1_volume", "preamp_2_volume", "preamp_1_level", "treble", "middle",
                             "bass", "master_volume", "presence", "output_level", "reverb"};

TEST(Lv2RealTime, RunDoesNotAllocate) {
    for (const char* uri : {lv2test::STEREO, lv2test::MONO}) {
        Rig rig(uri, RATE, 4 * BLOCK, BLOCK);
        ASSERT_TRUE(rig.ok());
        rig.control("reverb") = 3.0f;
        rig.activate();
        EXPECT_EQ(countRuns(rig, 40, BLOCK, [](int) {}), 0u) << uri << ": first and steady blocks";
        EXPECT_EQ(countRuns(rig, 200, BLOCK,
                            [&](int b) {
                                for (const char* knob : KNOBS)
                                    rig.control(knob) = float(b % 20) * 0.5f - (std::string(knob) ==
                                                                                    "output_level" ? 6.0f : 0.0f);
                            }),
                  0u)
            << uri << ": every knob moving each block";
        EXPECT_EQ(countRuns(rig, 200, BLOCK,
                            [&](int b) {
                                if (b % 20 != 0) return;
                                const int k = b / 20;
                                rig.control("oversampling") = float(k % 3);
                                rig.control("channel") = float(k % 2);
                                rig.control("tube_v101") = float(k % 5);
                                rig.control("tube_distortion") = float(k % 4 != 3);
                            }),
                  0u)
            << uri << ": switches that build new cores";
        EXPECT_EQ(countRuns(rig, 10, 4 * BLOCK, [](int) {}), 0u) << uri << ": runs split into blocks";
    }
}

}  // namespace
