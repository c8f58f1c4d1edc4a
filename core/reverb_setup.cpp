/*
 * Passes a target's clamped reverb amount, linear flag and nonlinearity to a reverb channel,
 * initialising it on the first call.
 */
#include "core/reverb_setup.h"

#include <algorithm>

namespace vex {

void setupReverb(trev::Rev& rev, bool& ready, double rate, const Target& t) {
    const double amount = std::clamp(t.reverb, 0.0, 1.0);
    if (!ready) {
        rev.init(rate, amount, t.reverbLinear, t.reverbNonlin);
        ready = true;
        return;
    }
    rev.levelTarget = amount;
    // Compared before the assignment below, otherwise the change would never be seen.
    const bool nlChanged = rev.nonlinearity != t.reverbNonlin;
    rev.nonlinearity = t.reverbNonlin;
    const bool linChanged = rev.linear != t.reverbLinear;
    if (linChanged) {
        rev.linear = t.reverbLinear;
        rev.tank.nlActive = !rev.linear;
        rev.build();
    }
    // The strength is applied again after a rebuild or a new nonlinearity, and only while the tank
    // is nonlinear.
    if (!rev.linear && (linChanged || nlChanged)) rev.tank.setStrength(rev.nonlinearity);
}

}  // namespace vex
