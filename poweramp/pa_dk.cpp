// The power amplifier behind the nonlinear preamp core: adopting values and
// operating points, gliding presence and mismatch, running one sample.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "poweramp/pa_cache.h"

namespace vex {
namespace {

// glide() turns each time constant into a pole a = exp(-GLIDE_PERIOD / (tau baseRate)): at 48 kHz
// presence gives exp(-256/720) ≈ 0.70, so each step closes about 30 % of the gap.
constexpr double PRESENCE_TAU = 0.015;  // seconds
constexpr double MISMATCH_TAU = 0.3;
constexpr double GLIDE_PERIOD = 256;    // base-rate samples per glide step
// Gap in volts-free units below which a glide jumps straight to its target.
constexpr double SNAP = 1e-5;

// Rails of a core that never ran: the preamp's supplies start at nominal.
constexpr double NOMINAL_RAIL[3] = {255, 265, 280};

// One first-order step toward the target with pole a; snaps when close.
bool glideStep(double& value, double target, double a) {
    // False only when already at the target, so glide() skips retuning.
    if (value == target) return false;
    if (std::fabs(target - value) > SNAP)
        value += (target - value) * (1 - a);
    else
        value = target;
    return true;
}

}  // namespace

// Once ready, part changes are applied at once with the current presence and mismatch kept,
// leaving those for glide() to approach; the first call settles the core and records its state as
// the rest point.
void PaDk::setTarget(const Parts& parts, double presence, double mismatch) {
    const tpa::Vals t = paVals(parts, presence, mismatch);
    if (ready) {
        target = t;
        presTarget = presence;
        misTarget = mismatch;
        if (tpa::samePartVals(t, core.vals)) return;
        tpa::Vals next = t;
        next.presence = core.vals.presence;
        next.mismatch = core.vals.mismatch;
        core.apply(next);
        return;
    }
    core = settled(rate, t, false, nullptr);
    // The settled core may hold other values than t; apply brings it to them.
    if (std::memcmp(&core.vals, &t, sizeof t) != 0) core.apply(t);
    rest.x = core.runner.x;
    rest.v = core.runner.v;
    rest.devs = core.runner.devs;
    rest.phase = core.phase;
    std::copy(core.rail, core.rail + 3, rest.rail);
    ready = true;
    target = t;
    presTarget = presence;
    misTarget = mismatch;
    adoptRailRefs();
}

void PaDk::settle() {
    const tpa::Vals current = core.vals;
    core = settled(rate, current, false, nullptr);
    core.apply(current);  // the key stood for presence 0.5
    adoptRailRefs();
}

void PaDk::restart() {
    // Restores nothing when the rest point's sizes no longer match the runner's.
    if (rest.x.size() != core.runner.x.size() || rest.v.size() != core.runner.v.size() ||
        rest.devs.size() != core.runner.devs.size())
        return;
    for (std::size_t d = 0; d < rest.devs.size(); ++d) {
        dk::Dev& to = core.runner.devs[d];
        to.flux = rest.devs[d].flux;
        to.vPrev = rest.devs[d].vPrev;
        to.play = rest.devs[d].play;
    }
    std::copy(rest.x.begin(), rest.x.end(), core.runner.x.begin());
    std::copy(rest.v.begin(), rest.v.end(), core.runner.v.begin());
    core.runner.restartHistory();
    core.phase = rest.phase;
    std::copy(rest.rail, rest.rail + 3, core.rail);
    core.out = 0.0;
    core.peak = 0.0;
    adoptRailRefs();
}

void PaDk::adoptRailRefs() {
    // All-zero rails mark a core that never ran.
    if (core.rail[0] == 0 && core.rail[1] == 0 && core.rail[2] == 0)
        for (int k = 0; k < 3; ++k) core.rail[k] = NOMINAL_RAIL[k];
    ref240 = core.rail[0];
    ref252 = core.rail[1];
    ref260 = core.rail[2];
}

void PaDk::glide() {
    const double aPres = std::exp(-GLIDE_PERIOD / (PRESENCE_TAU * baseRate));
    const double aMis = std::exp(-GLIDE_PERIOD / (MISMATCH_TAU * baseRate));
    tpa::Vals v = core.vals;
    const bool presMoved = glideStep(v.presence, presTarget, aPres);
    const bool misMoved = glideStep(v.mismatch, misTarget, aMis);
    // Retuning happens only when a value actually moved.
    if (presMoved || misMoved) core.retune(v);
}

double PaDk::run(double x, const double railCurrent[3], double railDev[3]) {
    const double y = core.run(x, railCurrent[0], railCurrent[1], railCurrent[2]);
    // Rail deviations are measured from the references adoptRailRefs last set.
    railDev[0] = core.rail[0] - ref240;
    railDev[1] = core.rail[1] - ref252;
    railDev[2] = core.rail[2] - ref260;
    return y;
}

}  // namespace vex
