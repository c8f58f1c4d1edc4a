#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/curve_job.h"
#include "plugin/plugin.h"
#include "poweramp/pa_cache.h"

namespace {

const void* noExtension(const clap_host*, const char*) { return nullptr; }

class CurveJob : public ::testing::Test {
protected:
    void SetUp() override {
        host.get_extension = noExtension;
        pl = makePlugin(&host);
        ASSERT_NE(pl, nullptr);
    }
    void TearDown() override { pl->clapPlugin.destroy(&pl->clapPlugin); }

    // The power-amp values the default parameters' curve asks for.
    tpa::Vals curveVals() const {
        const vex::Target t = pl->target();
        return vex::paVals(t.parts, t.setting.presence, t.mismatch);
    }

    bool waitReady() {
        for (int k = 0; k < 6000 && !pl->curveReady.load(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pl->curveReady.load();
    }

    clap_host host{};
    Plugin* pl = nullptr;
};

// A missing operating point: the curve comes at once from an unsettled core,
// the job settles it in the background and says so; the next request finds
// it cached, starts no job and draws the settled amplifier.
TEST_F(CurveJob, SettlesMissingPointInBackground) {
    pl->sampleRate = 22050.0;  // a rate nothing else settles
    const tpa::Vals vals = curveVals();
    ASSERT_FALSE(vex::PaDk::has(pl->sampleRate, vals));
    std::vector<double> now, stock;
    requestCurves(pl, now, stock);
    ASSERT_EQ(now.size(), 120u);
    ASSERT_EQ(stock.size(), 120u);
    ASSERT_TRUE(waitReady());
    EXPECT_FALSE(pl->curveBusy.load());
    EXPECT_TRUE(vex::PaDk::has(pl->sampleRate, vals));

    pl->curveReady.exchange(false);
    std::vector<double> now2, stock2;
    requestCurves(pl, now2, stock2);
    EXPECT_FALSE(pl->curveBusy.load());
    pl->clapPlugin.deactivate(&pl->clapPlugin);
    EXPECT_FALSE(pl->curveReady.load());
    double moved = 0.0;
    for (int i = 0; i < 120; ++i) moved = std::max(moved, std::fabs(now2[i] - now[i]));
    EXPECT_GT(moved, 0.01);
}

// Deactivating stops a running job: it gives up without caching the point.
TEST_F(CurveJob, DeactivateAbortsRunningJob) {
    pl->sampleRate = 768000.0;  // settling takes far longer than the request
    const tpa::Vals vals = curveVals();
    std::vector<double> now, stock;
    requestCurves(pl, now, stock);
    EXPECT_TRUE(pl->curveBusy.load());
    pl->clapPlugin.deactivate(&pl->clapPlugin);
    EXPECT_FALSE(pl->curveBusy.load());
    EXPECT_FALSE(pl->curveThread.joinable());
    EXPECT_FALSE(vex::PaDk::has(pl->sampleRate, vals));
}

// With the signal tap "Preamp" no power amplifier and no job are involved.
TEST_F(CurveJob, PreampTapNeedsNoJob) {
    storeParam(*pl, P_SIGNAL_TAP, 0.0);
    pl->sampleRate = 11025.0;
    std::vector<double> now, stock;
    requestCurves(pl, now, stock);
    EXPECT_EQ(now.size(), 120u);
    EXPECT_FALSE(pl->curveBusy.load());
    EXPECT_FALSE(pl->curveThread.joinable());
}

}  // namespace
