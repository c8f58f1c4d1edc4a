// Setting up the nonlinear preamp: operating point, cached operating points
// and click-free retargeting by blending the section matrices.
#include <algorithm>

#include "preamp/amp.h"
#include "preamp/sections.h"

namespace vex {

namespace {

// Newton starting currents (A) per section, close to the stock operating point.
constexpr double kGuess[5][5] = {
    {0}, {0.0006, 0}, {0.0006, 0}, {0.00025, 0}, {0.0011, 0.0015, 0, 0.0011, 0}};
constexpr double kGuessVk[4] = {1.6, 1.7, 2.5, 0.9};
constexpr int kContinuationSteps = 8;
constexpr int kBlendSteps = 512;

void mix(std::vector<double>& out, const std::vector<double>& a, const std::vector<double>& b, double t) {
    for (size_t k = 0; k < out.size(); ++k) out[k] = (1 - t) * a[k] + t * b[k];
}

}  // namespace

void Amp::init(const Parts& parts, const Setting& setting) {
    std::copy(UB, UB + 4, supply);
    compileAll(parts, setting);
    states.assign(5, SecState{});
    for (int d = 0; d < 5; ++d) {
        states[d].z.assign(secs[d].nCap, 0.0);
        for (int k = 0; k < UNKN[d]; ++k) secs[d].x[k] = secsDC[d].x[k] = kGuess[d][k];
    }
    std::copy(kGuessVk, kGuessVk + 4, vk);
    const bool stock = setting.tube[0] == 0 && setting.tube[1] == 0 && setting.tube[2] == 0;
    if (!stock) continuation(valve);
    for (int pass = 0; pass < 4; ++pass) run();
    statesFromDC();
    std::copy(bias, bias + 5, biasDC);
    dcOut = secsDC[4].v[6];
    finishOperatingPoint();
}

// Non-stock valves start from far away from the stock guesses: walk there
// from the 12AX7 in eight blended steps so that Newton never leaves its basin.
void Amp::continuation(const Tube* selected[3]) {
    const Tube* target[3] = {selected[0], selected[1], selected[2]};
    Tube blended[3];
    for (int m = 1; m <= kContinuationSteps; ++m) {
        for (int i = 0; i < 3; ++i) {
            blended[i] = tubeOf(0);
            blended[i].other = target[i];
            blended[i].blend = double(m) / kContinuationSteps;
            valve[i] = &blended[i];
        }
        for (int pass = 0; pass < 3; ++pass) run();
    }
    std::copy(target, target + 3, valve);
}

// Capacitor voltages and steady-state history currents from the DC
// solution, so that the audio-rate circuit starts exactly at rest.
void Amp::statesFromDC() {
    double iKnown = 0;
    std::vector<double> in;
    std::vector<double> V;
    for (int d = 0; d < 5; ++d) {
        const Sec& dc = secsDC[d];
        Sec& au = secs[d];
        in.assign(dc.nCol, 0.0);
        in[0] = d == 0 ? 0.0 : UB[d - 1];
        for (int k = 0; k < dc.nUnk; ++k) in[dc.nFix + k] = dc.x[k];
        if (d > 0) in[dc.nFix + dc.nUnk] = iKnown;
        V.assign(dc.dcNode.empty() ? 0 : dc.dcNode[0].size(), 0.0);
        for (int col = 0; col < dc.nCol; ++col)
            for (size_t n = 0; n < V.size(); ++n) V[n] += dc.dcNode[col][n] * in[col];
        for (int c = 0; c < au.nCap; ++c) {
            const int a = int(dc.capNodes[c][0]), b = int(dc.capNodes[c][1]);
            const double vc = (a >= 0 ? V[a] : 0.0) - (b >= 0 ? V[b] : 0.0);
            states[d].z[c] = 0.5 * au.g2[c] * vc;
        }
        au.x = dc.x;
        iKnown = d == 0 ? dc.x[0] : dc.x[1];
    }
}

void Amp::finishOperatingPoint() {
    blending = false;
    std::fill(drive, drive + 5, 0.0);
    railCurrents(iRail);
    std::copy(UB, UB + 4, supply);
}

void Amp::railCurrents(double i[3]) const {
    i[0] = secs[1].x[0];
    i[1] = secs[2].x[0] + secs[3].x[0];
    i[2] = secs[4].x[0] + secs[4].x[1] + secs[4].x[3];
}

void Amp::railDraw(double drawn[3]) const {
    railCurrents(drawn);
    for (int k = 0; k < 3; ++k) drawn[k] -= iRail[k];
}

void Amp::initFrom(const Parts& parts, const Setting& setting, const Snapshot& snap) {
    compileAll(parts, setting);
    adopt(snap);
}

// A reset of a built preamp: the sections are recompiled in place for the
// setting, taken at once without a blend, and their solver state starts
// afresh as after compileAll, so nothing is allocated.
void Amp::restore(const Parts& parts, const Setting& setting, const Snapshot& snap) {
    retarget(parts, setting);
    blendCount = kBlendSteps;
    blendNow();
    for (Sec& s : secs) restartSolver(s);
    adopt(snap);
}

void Amp::adopt(const Snapshot& snap) {
    states = snap.states;
    for (int d = 0; d < 5; ++d) secs[d].x = snap.x[d];
    std::copy(snap.vk, snap.vk + 4, vk);
    std::copy(snap.biasDC, snap.biasDC + 5, biasDC);
    dcOut = snap.dcOut;
    finishOperatingPoint();
}

Snapshot Amp::snapshot() const {
    Snapshot s;
    s.states = states;
    for (const Sec& sec : secs) s.x.push_back(sec.x);
    std::copy(vk, vk + 4, s.vk);
    std::copy(biasDC, biasDC + 5, s.biasDC);
    s.dcOut = dcOut;
    return s;
}

// Storage of the retarget for the circuit compileAll set up: a completed
// copy of every audio section as the compile target, the work areas, and the
// blend matrices.
void Amp::shapeRetarget() {
    fresh_ = secs;
    freshWork_.resize(N_SECTIONS);
    blendOld.resize(N_SECTIONS);
    blendNew.resize(N_SECTIONS);
    for (int d = 0; d < N_SECTIONS; ++d) {
        shapeSec(nets_[d], false, fresh_[d], freshWork_[d]);
        for (Blend* b : {&blendOld[d], &blendNew[d]}) *b = {secs[d].P, secs[d].H, secs[d].K};
    }
}

// The netlists keep their elements for every glided setting, so a glide step
// rewrites their values and recompiles into storage sized by compileAll:
// nothing is allocated and the matrices are those of a fresh compile.
void Amp::retarget(const Parts& parts, const Setting& setting) {
    selectValves(setting, valve);
    if (!rewriteValues(parts, setting, nets_)) {
        nets_ = defs(parts, setting);
        shapeRetarget();
    }
    for (int d = 0; d < N_SECTIONS; ++d) {
        Sec& fresh = fresh_[d];
        fillSec(nets_[d], rate, false, fresh, freshWork_[d]);
        completeMatrices(fresh, d);
        const Sec& now = secs[d];
        blendNew[d].P = fresh.P;
        blendNew[d].H = fresh.H;
        blendNew[d].K = fresh.K;
        // Settings never change the element count; should they, jump.
        const bool same = fresh.P.size() == now.P.size() && fresh.H.size() == now.H.size();
        blendOld[d].P = same ? now.P : fresh.P;
        blendOld[d].H = same ? now.H : fresh.H;
        blendOld[d].K = same ? now.K : fresh.K;
    }
    blending = true;
    blendCount = 0;
    blendNow();
}

void Amp::blendNow() {
    if (!blending) return;
    const double a = std::min(1.0, double(blendCount) / kBlendSteps);
    for (int d = 0; d < 5; ++d) {
        Sec& s = secs[d];
        const Blend& o = blendOld[d];
        const Blend& n = blendNew[d];
        s.P.resize(n.P.size());
        s.H.resize(n.H.size());
        s.K.resize(n.K.size());
        mix(s.P, o.P, n.P, a);
        mix(s.H, o.H, n.H, a);
        mix(s.K, o.K, n.K, a);
        transposeK(s);
    }
    if (a >= 1) blending = false;
}

}  // namespace vex
