// The host's thread pool through the plug-in's real entry: the engines'
// cores run as tasks on the host's threads, and the output is the same, bit
// for bit, as when the plug-in runs them itself; the tasks allocate nothing.
#include <gtest/gtest.h>

#include "clap/vex_params.h"
#include "tests/engine/plugin_session.h"
#include "tests/support/alloc_counter.h"

namespace {

using namespace e2e;

// A guitar on the left and, on the right, a second pickup 5 ms later and
// quieter: the two engines run.
Stereo parted(size_t n) {
    Stereo x = both(bandNoise(n, 0.4));
    for (size_t i = 0; i < n; ++i) x.r[i] = i >= 240 ? 0.7f * x.l[i - 240] : 0.0f;
    return x;
}

vexhost::HostOptions pool(int threads, vexhost::TaskPool::ThreadCounter counter = nullptr) {
    vexhost::HostOptions o;
    o.poolThreads = threads;
    o.poolCounter = counter;
    return o;
}

TEST(ThreadPool, StereoOutputIsTheSameWithAndWithoutThePool) {
    const Params settings[] = {{}, {{P_OVERSAMPLING, 2}, {P_REVERB, 5}, {P_SPEAKER, 1}}, {{P_DISTORTION, 0}}};
    const Stereo x = parted(BLOCK * 60);
    for (const Params& p : settings) {
        Session alone(RATE, p), pooled(RATE, p, Mode::RealTime, pool(2));
        ASSERT_TRUE(alone.ok() && pooled.ok());
        const Stereo a = alone.render(x), b = pooled.render(x);
        EXPECT_EQ(a.l, b.l) << p.size() << " parameters set";
        EXPECT_EQ(a.r, b.r) << p.size() << " parameters set";
        EXPECT_NE(a.l, a.r);
        EXPECT_GT(pooled.instance().poolRequests(), 0u);
        EXPECT_EQ(alone.instance().poolRequests(), 0u);
    }
}

}  // namespace

namespace {

// Parted channels through a storm of core switches: both engines' cores,
// outgoing and incoming, warming and cross-fading, run as pool tasks. The
// audio thread and the tasks, wherever they ran, allocate and free nothing.
TEST(ThreadPool, PoolTasksDoNotAllocate) {
    const Params storm[] = {{{P_OVERSAMPLING, 2}}, {{P_TUBE_V101, 2}}, {{P_DISTORTION, 0}},
                            {{P_DISTORTION, 1}},   {{P_CHANNEL, 1}},   {{P_OVERSAMPLING, 0}}};
    Session s(RATE, {{P_SIGNAL_TAP, 1}}, Mode::RealTime, pool(2, vextest::allocationCount));
    ASSERT_TRUE(s.ok());
    const Stereo x = parted(BLOCK * 600);
    vexhost::Audio32 in(2), out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
    for (auto& c : in) c.resize(BLOCK);
    s.render(parted(BLOCK));  // the test host sizes its buffers
    const uint64_t tasksBefore = s.instance().poolCounted();
    uint64_t audioThread = 0;
    for (size_t b = 0; b < 600; ++b) {
        std::copy_n(x.l.begin() + long(b * BLOCK), BLOCK, in[0].begin());
        std::copy_n(x.r.begin() + long(b * BLOCK), BLOCK, in[1].begin());
        const std::vector<vexhost::EventBytes> ev = b % 60 == 10 ? events(storm[(b / 60) % std::size(storm)])
                                                                  : std::vector<vexhost::EventBytes>{};
        vextest::AllocationScope scope;
        s.instance().process(in, out, ev);
        audioThread += scope.count();
    }
    EXPECT_EQ(audioThread, 0u);
    EXPECT_EQ(s.instance().poolCounted() - tasksBefore, 0u);
    EXPECT_GT(s.instance().poolRequests(), 600u);
}

}  // namespace
