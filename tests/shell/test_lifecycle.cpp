// Lifecycle orders a host may use, through the module's entry.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/shell/shell_fixture.h"
#include "poweramp/pa_cache.h"
#include "tests/shell/shell_rig.h"

using shelltest::constant;
using shelltest::openPlugin;
using shelltest::run;

TEST(Lifecycle, UnusableSampleRatesAreRefused) {
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : {0.0, -48000.0, 3.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(inst->activate(rate, 1, 256));
    }
    // Still usable afterwards.
    EXPECT_TRUE(inst->activate(48000.0, 1, 256));
    const auto out = run(*inst, constant(1, 16, 0.0f));
    EXPECT_NEAR(out[0][0], 0.0f, 1e-6f);  // silence in, the amp at rest
}

TEST(Lifecycle, HostOrders) {
    // Destroy without activation.
    { auto inst = openPlugin(); ASSERT_TRUE(inst); }
    // Deactivate right after activate, then activate again at another rate.
    auto inst = openPlugin();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->activate(48000.0, 1, 128));
    inst->deactivate();
    ASSERT_TRUE(inst->activate(96000.0, 1, 128));
    inst->stopProcessing();
    // Activate twice in a row without deactivating: the engines are replaced.
    const auto* p = inst->plugin();
    ASSERT_TRUE(p->activate(p, 44100.0, 1, 64));
    ASSERT_TRUE(inst->flushParams({vexhost::paramValueEvent(0, P_INPUT_REF, 1.0)}));
    const auto out = run(*inst, constant(2, 100, 0.5f));
    // The same as an instance activated once at that rate.
    auto fresh = shelltest::activePlugin(44100.0, 64);
    ASSERT_TRUE(fresh && fresh->flushParams({vexhost::paramValueEvent(0, P_INPUT_REF, 1.0)}));
    EXPECT_EQ(out, run(*fresh, constant(2, 100, 0.5f)));
    EXPECT_NE(out[1][99], 0.0f);
    // Host without params or timer support.
    vexhost::HostOptions bare;
    bare.offerParams = false;
    bare.offerTimerSupport = false;
    auto minimal = shelltest::activePlugin(48000.0, 64, bare);
    ASSERT_TRUE(minimal);
    run(*minimal, constant(2, 64, 0.1f), 3);
}

TEST(Lifecycle, ActivationRestartsTheWorkers) {
    shelltest::Rig rig;
    Plugin& pl = rig.pl();
    EXPECT_TRUE(pl.warmupThread.joinable());
    ASSERT_TRUE(rig.activate(48000.0, 256));
    EXPECT_TRUE(pl.warmupThread.joinable());
    EXPECT_FALSE(pl.stopWorkers.load());
    EXPECT_EQ(pl.bufL.size(), 272u);
    EXPECT_TRUE(pl.paramsChanged.load());
    EXPECT_EQ(pl.engineL->alignDelay, 31);
    EXPECT_EQ(pl.engineR->alignDelay, 31);
    pl.clapPlugin.deactivate(&pl.clapPlugin);
    EXPECT_FALSE(pl.warmupThread.joinable());
    EXPECT_EQ(pl.engineL, nullptr);
    EXPECT_EQ(pl.engineR, nullptr);
    EXPECT_FALSE(pl.stopWorkers.load());
}

TEST(Lifecycle, StartAndResetRequestAReset) {
    shelltest::Rig rig;
    Plugin& pl = rig.pl();
    EXPECT_TRUE(pl.clapPlugin.start_processing(&pl.clapPlugin));
    EXPECT_TRUE(pl.resetRequest.exchange(false));
    pl.clapPlugin.stop_processing(&pl.clapPlugin);
    EXPECT_FALSE(pl.resetRequest.load());
    pl.clapPlugin.reset(&pl.clapPlugin);
    EXPECT_TRUE(pl.resetRequest.load());
    rig.process(32);
    EXPECT_FALSE(pl.resetRequest.load());
}

// Activation itself settles the power-amp operating points the first blocks
// need: at the base rate and at the power amplifier's rate, without and
// with the chosen mismatch.
TEST(Lifecycle, ActivationSettlesTheFirstOperatingPoints) {
    struct Case {
        double rate, oversampling, eco, paRate;
    };
    const Case cases[] = {{30000.0, 2.0, 0.0, 120000.0}, {31000.0, 1.0, 1.0, 31000.0}, {32000.0, 1.0, 0.0, 64000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        shelltest::Rig rig(c.rate, 64);
        Plugin& pl = rig.pl();
        pl.params[P_OVERSAMPLING].store(c.oversampling);
        pl.params[P_ECO].store(c.eco);
        pl.params[P_MISMATCH].store(3.0);
        ASSERT_TRUE(rig.activate(c.rate, 64));
        joinWorkers(pl);
        for (double m : {0.0, 0.03}) {
            EXPECT_TRUE(vex::PaDk::has(c.rate, vex::defaultPaVals(0.5, m))) << m;
            EXPECT_TRUE(vex::PaDk::has(c.paRate, vex::defaultPaVals(0.5, m))) << m;
        }
    }
}

namespace {

struct TimerHost {
    std::vector<clap_id> unregistered;
    bool offerTimers = true;
};

bool registerTimer(const clap_host*, uint32_t, clap_id*) { return false; }

bool unregisterTimer(const clap_host* h, clap_id id) {
    static_cast<TimerHost*>(h->host_data)->unregistered.push_back(id);
    return true;
}

const clap_host_timer_support HOST_TIMERS = {registerTimer, unregisterTimer};

const void* timerExt(const clap_host* h, const char* id) {
    const bool offer = static_cast<TimerHost*>(h->host_data)->offerTimers;
    return offer && !std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) ? &HOST_TIMERS : nullptr;
}

}  // namespace

// An editor timer still registered at destruction is given back to the host.
TEST(Lifecycle, DestroyUnregistersTheEditorTimer) {
    for (bool offer : {true, false}) {
        TimerHost rec;
        rec.offerTimers = offer;
        clap_host host{};
        host.host_data = &rec;
        host.get_extension = timerExt;
        Plugin* pl = makePlugin(&host);
        ASSERT_NE(pl, nullptr);
        pl->timerId = 7;
        pl->clapPlugin.destroy(&pl->clapPlugin);
        EXPECT_EQ(rec.unregistered, offer ? std::vector<clap_id>{7} : std::vector<clap_id>{});
    }
    // No timer: nothing to give back.
    TimerHost rec;
    clap_host host{};
    host.host_data = &rec;
    host.get_extension = timerExt;
    Plugin* pl = makePlugin(&host);
    ASSERT_NE(pl, nullptr);
    pl->clapPlugin.destroy(&pl->clapPlugin);
    EXPECT_TRUE(rec.unregistered.empty());
}
