#include "poweramp/pa_linear.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dk/compiler.h"
#include "poweramp/pa_cache.h"

namespace vex {

namespace {

bool samePartVals(const tpa::Vals& a, const double* b) {
    return std::memcmp(&a, b, sizeof(double) * tpa::N_PART_VALS) == 0;
}

// Appends one controlled source per nonzero Jacobian entry of every valve:
// the current of port r follows the voltage of port c of the same valve.
void linearisedValves(const tpa::Core& core, dk::Net& net) {
    const auto& rn = core.runner;
    for (const dk::Dev& d : rn.devs) {
        if (d.kind != tpa::TRIODE && d.kind != tpa::PENTODE) continue;
        for (int r = 0; r < d.np; ++r) {
            const dk::Port pr = core.net.ports[d.port + r];
            for (int c = 0; c < d.np; ++c) {
                const double g = jacobianAt(rn, d, r, c);
                if (g == 0.0) continue;
                const dk::Port pc = core.net.ports[d.port + c];
                net.vcs.push_back({pr.a, pr.b, pc.a, pc.b, g});
            }
        }
    }
}

}  // namespace

// A core that has never run has an all-zero device Jacobian: linearised as it
// is, the amplifier would have no valve gain. A single sample of silence only
// evaluates the valves at the guessed start, where one EL34 is still nearly
// cut off (about -46 dB of gain); a few samples bring both output valves into
// conduction and the gain to within about half a decibel of the settled value,
// at a cost far below a full settling.
constexpr int kQuickSettleSamples = 10;

tpa::Core linearisableCore(double rate, const tpa::Vals& vals) {
    tpa::Core core = PaDk::settled(rate, vals, false, nullptr);
    if (core.samples == 0) {
        for (int i = 0; i < kQuickSettleSamples; ++i) core.run(0.0, 0.0, 0.0, 0.0);
    }
    return core;
}

void PaLin::setTarget(const Parts& parts, double presence, double mismatch) {
    const tpa::Vals t = paVals(parts, presence, mismatch);
    std::memcpy(target, &t, sizeof target);
    presTarget = presence;
    misTarget = mismatch;
    if (ready && samePartVals(vals, target) && t.mismatch == vals.mismatch) return;
    core = linearisableCore(rate, t);
    ready = true;
    vals = t;
    build();
}

void PaLin::build() {
    core.apply(vals);
    dk::Net net = core.net;
    linearisedValves(core, net);
    net.ports.clear();
    runner.set(dk::compile(net, rate));
}

void PaLin::glide(double k) {
    const double diff = presTarget - vals.presence;
    if (diff == 0.0) return;
    vals.presence = std::fabs(diff) > 1e-5 ? vals.presence + diff * k : presTarget;
    build();
}

void PaLin::reset() {
    std::fill(runner.x.begin(), runner.x.end(), 0.0);
}

double PaLin::step(double x) {
    double u[tpa::N_IN] = {};
    double y[tpa::N_OUT] = {};
    u[tpa::IN_AUDIO] = x;
    runner.step(u, y);
    return y[tpa::OUT_S8];
}

}  // namespace vex
