#include <algorithm>
#include <array>
#include <vector>

#include "dk/dense.h"
#include "dk/stamp.h"
#include "preamp/amp.h"
#include "preamp/netlist.h"
#include "preamp/sections.h"

namespace vex {

namespace {

// Conductance from every node to ground. With the capacitors open (DC), the
// tone-stack nodes between capacitors float; this leak pins such an island
// to 0 V and moves every other DC voltage by less than 1e-6 relative. The
// audio-rate sections carry the same leak: otherwise the operating point
// found without it would not be an exact rest state of the audio circuit,
// and the four gain stages would amplify the mismatch into a start-up
// transient of some ten millivolts at the output.
constexpr double kLeak = 1e-12;

double nodeV(const std::vector<double>& y, int n) { return n >= 0 ? y[n] : 0.0; }

// Right-hand side of input column k: a unit history current for a capacitor,
// a unit source voltage for a fixed node, a unit port current from a to b.
void columnRhs(const Net& net, const std::vector<std::array<double, 3>>& caps, int N, int k, std::vector<double>& b) {
    const int nCap = int(caps.size());
    const int nFix = int(net.fixed.size());
    std::fill(b.begin(), b.end(), 0.0);
    if (k < nCap) {
        const int a = int(caps[k][0]), c = int(caps[k][1]);
        if (a >= 0) b[a] += 1;
        if (c >= 0) b[c] -= 1;
    } else if (k < nCap + nFix) {
        b[N + k - nCap] = 1;
    } else {
        const auto& pt = net.ports[k - nCap - nFix];
        if (pt[0] >= 0) b[pt[0]] -= 1;
        if (pt[1] >= 0) b[pt[1]] += 1;
    }
}

}  // namespace

void shapeSec(const Net& net, bool dc, Sec& s, SecWork& w) {
    const int N = net.nodeCount;
    const int M = N + int(net.fixed.size());
    w.A.assign(size_t(M) * M, 0.0);
    w.piv.assign(M, 0);
    w.y.assign(M, 0.0);
    w.caps.assign(dc ? 0 : net.cs.size(), {});
    s.nCap = int(w.caps.size());
    s.nFix = int(net.fixed.size());
    s.nPort = int(net.ports.size());
    s.nProbe = int(net.probes.size());
    s.nCol = s.nCap + s.nFix + s.nPort;
    s.Cv.assign(size_t(s.nCap) * s.nCol, 0.0);
    s.P.assign(size_t(s.nProbe) * s.nCol, 0.0);
    s.g2.assign(s.nCap, 0.0);
    s.capNodes.clear();
    for (const auto& c : net.cs) s.capNodes.push_back({c[0], c[1]});
    s.dcNode.assign(dc ? s.nCol : 0, std::vector<double>(N, 0.0));
}

void fillSec(const Net& net, double fs, bool dc, Sec& s, SecWork& w) {
    const int N = net.nodeCount;
    const int F = int(net.fixed.size());
    const int M = N + F;
    std::vector<double>& A = w.A;
    std::fill(A.begin(), A.end(), 0.0);
    for (const auto& r : net.rs) dk::stamp(A.data(), M, int(r[0]), int(r[1]), r[2]);
    for (int n = 0; n < N; ++n) A[n * M + n] += kLeak;
    if (!dc) {
        for (size_t j = 0; j < net.cs.size(); ++j) {
            const auto& c = net.cs[j];
            const double g = 2.0 * c[2] * fs;
            dk::stamp(A.data(), M, int(c[0]), int(c[1]), g);
            w.caps[j] = {c[0], c[1], g};
        }
    }
    for (int i = 0; i < F; ++i) {
        A[net.fixed[i] * M + N + i] = 1;
        A[(N + i) * M + net.fixed[i]] = 1;
    }
    dk::luAny(M, A.data(), w.piv.data());
    std::vector<double>& y = w.y;
    for (int k = 0; k < s.nCol; ++k) {
        columnRhs(net, w.caps, N, k, y);
        dk::lusAny(M, A.data(), w.piv.data(), y.data());
        for (int c = 0; c < s.nCap; ++c)
            s.Cv[c * s.nCol + k] = nodeV(y, int(w.caps[c][0])) - nodeV(y, int(w.caps[c][1]));
        for (int p = 0; p < s.nProbe; ++p) s.P[p * s.nCol + k] = nodeV(y, net.probes[p]);
        if (dc) std::copy(y.begin(), y.begin() + N, s.dcNode[k].begin());
    }
    for (int c = 0; c < s.nCap; ++c) s.g2[c] = 2.0 * w.caps[c][2];
}

Sec compileSec(const Net& net, double fs, bool dc) {
    Sec s;
    SecWork w;
    shapeSec(net, dc, s, w);
    fillSec(net, fs, dc, s, w);
    return s;
}

void completeSec(Sec& s, int d) {
    const int nu = UNKN[d];
    s.nUnk = nu;
    s.K.assign(size_t(s.nProbe) * nu, 0.0);
    s.known = KNOWN[d];
    s.H.resize(s.Cv.size());
    s.nPair = (s.nProbe + 1) / 2 * 2;
    completeMatrices(s, d);
    s.vOpen.resize(s.nPair);
    s.v.resize(s.nPair);
    s.J.resize(size_t(nu) * nu);
    s.F.resize(nu);
    s.x.resize(nu);
    s.iPort.resize(s.nPort);
    s.index = d;
    s.xPrev.resize(nu);
    restartSolver(s);
}

void restartSolver(Sec& s) {
    for (std::vector<double>* v : {&s.vOpen, &s.v, &s.J, &s.F, &s.x, &s.iPort, &s.xPrev})
        std::fill(v->begin(), v->end(), 0.0);
    s.fresh = true;
}

void completeMatrices(Sec& s, int d) {
    const int nu = s.nUnk;
    for (int r = 0; r < s.nProbe; ++r)
        for (int j = 0; j < nu; ++j) s.K[r * nu + j] = s.P[r * s.nCol + s.nCap + s.nFix + UNK[d][j]];
    // The trapezoidal update z' = g2 vc - z folded into one matrix, so that
    // each sample's history currents are a single product.
    for (int c = 0; c < s.nCap; ++c)
        for (int k = 0; k < s.nCol; ++k) s.H[c * s.nCol + k] = s.g2[c] * s.Cv[c * s.nCol + k] - double(k == c);
    transposeK(s);
}

void transposeK(Sec& s) {
    s.Kt.assign(size_t(s.nUnk) * s.nPair, 0.0);
    for (int r = 0; r < s.nProbe; ++r)
        for (int j = 0; j < s.nUnk; ++j) s.Kt[j * s.nPair + r] = s.K[r * s.nUnk + j];
}

void selectValves(const Setting& setting, const Tube* out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = &tubeOf(setting.tube[i]);
}

void Amp::compileAll(const Parts& parts, const Setting& setting) {
    selectValves(setting, valve);
    nets_ = defs(parts, setting);
    secs.resize(N_SECTIONS);
    secsDC.resize(N_SECTIONS);
    for (int d = 0; d < N_SECTIONS; ++d) {
        secs[d] = compileSec(nets_[d], rate, false);
        completeSec(secs[d], d);
        secsDC[d] = compileSec(nets_[d], rate, true);
        completeSec(secsDC[d], d);
    }
    shapeRetarget();
}

}  // namespace vex
