#include "engine/core_factory.h"

#include <algorithm>

#include "core/lin_core.h"
#include "core/nl_core.h"
#include "valves/tube.h"

namespace vex {

CoreBase* buildCore(const Target& t, double rate, int32_t alignDelay) {
    CoreBase* core = nullptr;
    if (t.distortion) {
        buildValveBank();
        core = new NlCore(rate, t);
    } else {
        core = new LinCore(rate);
    }
    core->setTarget(t);
    // The resampling filters of an oversampled core delay it by 31 samples
    // already; every other core gets that delay from the engine.
    const bool filtered = core->isNl() && core->osOf() > 1;
    core->delay.assign(filtered ? 0 : size_t(std::max(0, alignDelay)), 0.0);
    core->delayPos = 0;
    return core;
}

void settlePowerAmp(const Target& t, double rate) {
    if (!t.tapAmp) return;
    // The linear core's amplifier runs at the host rate.
    const double paRate = t.distortion ? NlCore::powerAmpRate(t, rate) : rate;
    const tpa::Vals vals = paVals(t.parts, t.setting.presence, t.mismatch);
    if (!PaDk::has(paRate, vals)) PaDk::settled(paRate, vals, true, nullptr);
}

double sampleThrough(CoreBase& core, double x) {
    core.tick();
    double y = core.step(x);
    if (!core.delay.empty()) {
        double& slot = core.delay[size_t(core.delayPos)];
        const double oldest = slot;
        slot = y;
        if (++core.delayPos == int(core.delay.size())) core.delayPos = 0;
        y = oldest;
    }
    return y;
}

}  // namespace vex
