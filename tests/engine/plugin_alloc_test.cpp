// Steady-state process calls of the loaded plug-in allocate nothing, for
// every core kind, with and without the power amplifier and the reverb.
#include <gtest/gtest.h>

#include "tests/engine/plugin_session.h"
#include "tests/support/alloc_counter.h"

namespace {

using namespace e2e;

TEST(PluginRealTime, SteadyProcessCallsDoNotAllocate) {
    // A first instance fills the process-wide operating-point caches, so
    // that later activations start workers with nothing left to settle.
    {
        Session prime;
        ASSERT_TRUE(prime.ok());
        prime.render(both(sine(4800, 220.0, 0.3)));
        waitForWorkers();
    }
    const Params kinds[] = {{{18, 0}}, {}, {{27, 1}}, {{18, 2}}, {{16, 0}}};
    for (const Params& kind : kinds) {
        for (bool amp : {false, true}) {
            Params p = kind;
            p[13] = amp ? 1 : 0;
            p[28] = amp ? 5 : 0;
            p[23] = amp ? 1 : 0;
            Session s;
            ASSERT_TRUE(s.ok());
            const Stereo x = both(sine(BLOCK, 220.0, 0.3));
            s.render(x, p);
            for (int b = 0; b < 20; ++b) s.render(x);
            waitForWorkers();
            std::vector<vexhost::EventBytes> none;
            vexhost::Audio32 in{x.l, x.r}, out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
            vextest::AllocationScope scope;
            for (int b = 0; b < 40; ++b) s.instance().process(in, out, none);
            EXPECT_EQ(scope.count(), 0u) << "oversampling " << (kind.count(18) ? kind.at(18) : 1)
                                         << (kind.count(16) ? " linear" : "") << (kind.count(27) ? " eco" : "")
                                         << (amp ? " with power amp, reverb and speaker" : "");
        }
    }
}

// The counter must see the plug-in's own allocations at all.
TEST(PluginRealTime, CounterSeesAllocationsInsideThePlugin) {
    Session s;
    ASSERT_TRUE(s.ok());
    const Stereo x = both(sine(BLOCK, 220.0, 0.3));
    vexhost::Audio32 in{x.l, x.r}, out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
    std::vector<vexhost::EventBytes> none;
    vextest::AllocationScope scope;
    s.instance().process(in, out, none);  // the first block builds a core
    EXPECT_GT(scope.count(), 0u);
}

}  // namespace
