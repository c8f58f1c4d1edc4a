// An engine's block split into its core tasks: run on threads of their own,
// at once and in any order, they give the output of the plain block call
// bit for bit, through a core switch's warm-up replay and its cross-fade.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "circuit/parts.h"
#include "engine/engine.h"

namespace {

constexpr double RATE = 48000.0;
constexpr int BLOCK = 256;

vex::Target target(int os, bool distortion) {
    vex::Target t;
    t.parts = vex::stockParts();
    t.distortion = distortion;
    t.os = os;
    t.tapAmp = true;
    t.reverb = 0.5;
    t.speaker = true;
    return t;
}

std::unique_ptr<vex::Engine> engineFor(const vex::Target& t) {
    auto e = std::make_unique<vex::Engine>(RATE);
    e->alignDelay = 31;
    e->setTarget(t);
    return e;
}

// The block's tasks each on a thread of its own, started last task first.
int threadedBlock(vex::Engine& e, float* buf) {
    const int count = e.begin(buf, BLOCK);
    std::vector<std::thread> threads;
    for (int k = count - 1; k >= 0; --k) threads.emplace_back([&e, k] { e.runTask(k); });
    for (std::thread& t : threads) t.join();
    e.finish(buf, BLOCK);
    return count;
}

TEST(EngineTasks, ThreadedTasksGiveThePlainBlockThroughASwitch) {
    struct Switch {
        const char* name;
        vex::Target from, to;
    };
    const Switch switches[] = {{"2x to 4x", target(2, true), target(4, true)},
                               {"distortion off", target(2, true), target(2, false)}};
    for (const Switch& s : switches) {
        auto plain = engineFor(s.from), split = engineFor(s.from);
        std::vector<float> x(size_t(BLOCK) * 80);
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(0.3 * std::sin(0.037 * double(i)) * std::sin(1e-4 * double(i)));
        int warmingBlocks = 0, fadingBlocks = 0;
        for (size_t b = 0; b * BLOCK < x.size(); ++b) {
            if (b == 20) {
                plain->setTarget(s.to);
                split->setTarget(s.to);
            }
            std::vector<float> a(x.begin() + long(b * BLOCK), x.begin() + long((b + 1) * BLOCK)), c = a;
            const bool warming = split->next && split->warming, fading = split->next && !split->warming;
            plain->block(a.data(), BLOCK);
            const int tasks = threadedBlock(*split, c.data());
            ASSERT_EQ(a, c) << s.name << ", block " << b;
            EXPECT_EQ(tasks, warming || fading ? 2 : 1) << s.name << ", block " << b;
            warmingBlocks += warming;
            fadingBlocks += fading;
        }
        EXPECT_GT(warmingBlocks, 1) << s.name;
        EXPECT_GT(fadingBlocks, 1) << s.name;
        EXPECT_FALSE(split->switching()) << s.name;
    }
}

}  // namespace
