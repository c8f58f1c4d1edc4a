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
    fold();
}

// With the branch voltages vx = Mxx x + Mxu u, the runner's trapezoidal
// update is x' = -(2 gc vx + x) for a capacitor and x' = x + 2 Y vx over a
// set of coupled windings. A system that failed to compile has no matrices
// and runs as vx = 0, as in the runner.
void PaLin::fold() {
    const dk::Sys& s = runner.sys;
    const int nx = s.nx;
    rows_.resize(nx + 1, nx);
    const bool have = s.ok && s.nu > tpa::IN_AUDIO && s.ny > tpa::OUT_S8 && s.Mxx.rows == nx && s.Mxx.cols == nx && s.Mxu.rows == nx && s.Mxu.cols == s.nu &&
                      s.Myx.rows == s.ny && s.Myx.cols == nx && s.Myu.rows == s.ny && s.Myu.cols == s.nu;
    for (int k = 0; k < nx; ++k) rows_.at(k, k) = k < s.ncap ? -1.0 : 1.0;
    if (!have) return;
    for (int k = 0; k < s.ncap; ++k) {
        const double g = 2.0 * s.gc[k];
        for (int j = 0; j < nx; ++j) rows_.at(k, j) -= g * s.Mxx.at(k, j);
        rows_.at(k, nx) = -g * s.Mxu.at(k, tpa::IN_AUDIO);
    }
    for (std::size_t set = 0; set < s.gl.size(); ++set) {
        const dk::Mat& Y = s.gl[set];
        const int o = s.lofs[set];
        for (int a = 0; a < Y.rows; ++a)
            for (int b = 0; b < Y.rows; ++b) {
                const double g = 2.0 * Y.at(a, b);
                for (int j = 0; j < nx; ++j) rows_.at(o + a, j) += g * s.Mxx.at(o + b, j);
                rows_.at(o + a, nx) += g * s.Mxu.at(o + b, tpa::IN_AUDIO);
            }
    }
    for (int j = 0; j < nx; ++j) rows_.at(nx, j) = s.Myx.at(tpa::OUT_S8, j);
    rows_.at(nx, nx) = s.Myu.at(tpa::OUT_S8, tpa::IN_AUDIO);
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
    const int nx = runner.sys.nx;
    rows_.apply(runner.x.data(), x);
    std::copy(rows_.out.begin(), rows_.out.begin() + nx, runner.x.begin());
    return rows_.out[static_cast<std::size_t>(nx)];
}

}  // namespace vex
