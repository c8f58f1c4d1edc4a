// Per-sample work of the nonlinear preamp: the device equations of each
// section, the damped Newton solve and the chained section pass.
#include <cmath>
#include <type_traits>

#include "dk/dense.h"
#include "preamp/amp.h"
#include "preamp/dot.h"

namespace vex {

namespace {

constexpr double kMaxStep = 0.005;  // largest change of any current per iteration, A
constexpr int kLineTries = 12;
constexpr int kAudioIter = 60;
constexpr int kDcIter = 300;

double maxAbs(const double* a, int n) {
    double m = 0;
    for (int k = 0; k < n; ++k) {
        const double t = std::fabs(a[k]);
        if (!(t <= m)) m = t;  // a NaN wins, so it is never mistaken for convergence
    }
    return m;
}

// Fixed inputs of section i: the input jack, the stage supply, or both.
void fixedInputs(int i, double e, bool lowIn, const double* supply, double fx[2]) {
    fx[1] = 0;
    switch (i) {
        case 0: fx[0] = lowIn ? 0.0 : e; break;
        case 2:
            fx[0] = supply[1];
            fx[1] = lowIn ? e : 0.0;
            break;
        default: fx[0] = supply[i - 1]; break;
    }
}

}  // namespace

// Grid current of a valve, with the valve's (possibly blended) scale. The
// slope lands in `dig`.
double Amp::gridLaw(const Tube& t, double u) {
    b15::gridCurrent(u, ig, dig);
    const double s = t.gridScaleOf();
    ig *= s;
    dig *= s;
    return ig;
}

// Section 0: V101A's grid current into the input network.
void Amp::sectionResidual0(Sec& s) {
    const double g = gridLaw(*valve[0], s.v[0] - vk[0]);
    s.F[0] = s.x[0] - g;
    s.J[0] -= dig * s.K[0];
}

// Sections 1..3: the stage's plate current and the next valve's grid current.
void Amp::stageResidual(Sec& s, double vGrid) {
    const int i = s.index;
    const Tube& stage = *valve[i == 3 ? 1 : 0];
    const Tube& next = *valve[i == 1 ? 0 : 1];
    const double* v = s.v.data();
    const double* K = s.K.data();  // rows of two
    double out[3];
    stage.tube(vGrid - v[1], v[0] - v[1], out);
    ip = out[0], gm = out[1], gp = out[2];
    s.F[0] = s.x[0] - ip;
    for (int j = 0; j < 2; ++j) s.J[j] -= gp * K[j] + (-gm - gp) * K[2 + j];
    const double g = gridLaw(next, v[2] - vk[i]);
    s.F[1] = s.x[1] - g;
    for (int j = 0; j < 2; ++j) s.J[2 + j] -= dig * K[4 + j];
}

// Section 4: V102B, the cathode follower V103A with its grid current, and
// V103B with its grid current. Probes p4 k4 k5 g6 p6 k6 W3.
void Amp::outputResidual(Sec& s, double vGrid) {
    const double* v = s.v.data();
    const double* K = s.K.data();  // rows of five
    double* J = s.J.data();
    double* F = s.F.data();
    const double* x = s.x.data();
    double out[3];

    valve[1]->tube(vGrid - v[1], v[0] - v[1], out);
    ip = out[0], gm = out[1], gp = out[2];
    F[0] = x[0] - ip;
    for (int j = 0; j < 5; ++j) J[j] -= gp * K[j] + (-gm - gp) * K[5 + j];

    valve[2]->tube(v[0] - v[2], supply[3] - v[2], out);
    ip = out[0], gm = out[1], gp = out[2];
    F[1] = x[1] - ip;
    for (int j = 0; j < 5; ++j) J[5 + j] -= gm * K[j] + (-gm - gp) * K[10 + j];
    const double gA = gridLaw(*valve[2], v[0] - v[2]);
    F[2] = x[2] - gA;
    for (int j = 0; j < 5; ++j) J[10 + j] -= dig * (K[j] - K[10 + j]);

    valve[2]->tube(v[3] - v[5], v[4] - v[5], out);
    ip = out[0], gm = out[1], gp = out[2];
    F[3] = x[3] - ip;
    for (int j = 0; j < 5; ++j) J[15 + j] -= gm * K[15 + j] + gp * K[20 + j] + (-gm - gp) * K[25 + j];
    const double gB = gridLaw(*valve[2], v[3] - v[5]);
    F[4] = x[4] - gB;
    for (int j = 0; j < 5; ++j) J[20 + j] -= dig * (K[15 + j] - K[25 + j]);
}

void Amp::residual(Sec& s, double vGrid) {
    const int nu = s.nUnk;
    double* J = s.J.data();
    for (int k = 0; k < nu * nu; ++k) J[k] = 0;
    for (int k = 0; k < nu; ++k) J[k * nu + k] = 1;
    if (s.index == 0) sectionResidual0(s);
    else if (s.index == 4) outputResidual(s, vGrid);
    else stageResidual(s, vGrid);
}

// v = vOpen + K x, then the residual; returns the largest |F|.
template <class NT>
double Amp::evaluate(NT nt, Sec& s, double vGrid) {
    const int nu = nt;
    const double* K = s.K.data();
    const double* x = s.x.data();
    for (int r = 0; r < s.nProbe; ++r) {
        double acc = s.vOpen[r];
        for (int j = 0; j < nu; ++j) acc += K[r * nu + j] * x[j];
        s.v[r] = acc;
    }
    residual(s, vGrid);
    return maxAbs(s.F.data(), nu);
}

void Amp::solve(Sec& s, const double* z, const double* fixed, double iKnown, double vGrid, int maxIter) {
    const int nc = s.nCol;
    const int fix0 = s.nCap;
    const int port0 = s.nCap + s.nFix;
    for (int r = 0; r < s.nProbe; ++r) {
        const double* row = s.P.data() + r * nc;
        double acc = z ? dot(row, z, s.nCap) : 0.0;
        for (int i = 0; i < s.nFix; ++i) acc += row[fix0 + i] * fixed[i];
        if (s.known >= 0) acc += row[port0 + s.known] * iKnown;
        s.vOpen[r] = acc;
    }
    // The section sizes are fixed (1, 2 and 5 unknowns): compile-time sizes
    // let the compiler unroll the per-iteration loops and the elimination.
    switch (s.nUnk) {
        case 1: newton(std::integral_constant<int, 1>{}, s, vGrid, maxIter); break;
        case 2: newton(std::integral_constant<int, 2>{}, s, vGrid, maxIter); break;
        case 5: newton(std::integral_constant<int, 5>{}, s, vGrid, maxIter); break;
        default: newton(s.nUnk, s, vGrid, maxIter); break;
    }
}

// Damped Newton iteration from the present x: every step limited to 5 mA
// per current and shortened by halving until the residual falls.
template <class NT>
void Amp::newton(NT nt, Sec& s, double vGrid, int maxIter) {
    const int nu = nt;
    double* x = s.x.data();
    double w = evaluate(nt, s, vGrid);
    double lu[64];
    int piv[8];
    for (int it = 1; it <= maxIter; ++it) {
        for (int k = 0; k < nu * nu; ++k) lu[k] = s.J[k];
        for (int k = 0; k < nu; ++k) dx[k] = -s.F[k];
        if (!dk::luCore(nt, lu, piv)) return;
        dk::lusCore(nt, lu, piv, dx);
        for (int k = 0; k < nu; ++k) xOld[k] = x[k];
        const double m = maxAbs(dx, nu);
        if (!(m >= 1e-15) || !std::isfinite(m)) return;
        double h = m > kMaxStep ? kMaxStep / m : 1.0;
        double o = 0;
        for (int t = 0; t < kLineTries; ++t) {
            for (int k = 0; k < nu; ++k) x[k] = xOld[k] + h * dx[k];
            o = evaluate(nt, s, vGrid);
            if (o < w || o == 0) break;
            h *= 0.5;
        }
        // A non-finite trial is never kept: fall back to the last good state.
        if (!std::isfinite(o)) {
            for (int k = 0; k < nu; ++k) x[k] = xOld[k];
            evaluate(nt, s, vGrid);
            return;
        }
        if (o < tol) return;
        w = o;
    }
}

// Handing over to the next section: its valve's grid voltage and grid
// current; this stage's cathode voltage for the grid law of the one before.
void Amp::handOver(const Sec& s, double& vGrid, double& iKnown) {
    const int i = s.index;
    if (i == 0) {
        vGrid = s.v[0];
        iKnown = s.x[0];
        return;
    }
    vk[i - 1] = s.v[1];
    if (i < 4) {
        vGrid = s.v[2];
        iKnown = s.x[1];
    }
}

// Newton starting point: linear extrapolation from the last two samples.
void Amp::predict(Sec& s) {
    if (s.xPrev.empty()) s.xPrev.assign(s.x.begin(), s.x.end());
    for (int k = 0; k < s.nUnk; ++k) {
        const double t = s.x[k];
        s.x[k] = 2 * t - s.xPrev[k];
        s.xPrev[k] = t;
    }
}

// Capacitor voltages from all inputs of the solved sample, then the
// trapezoidal history currents for the next one.
void Amp::updateCaps(Sec& s, SecState& st, const double* fx) {
    double col[32];  // the largest section has 24 input columns
    double* z = st.z.data();
    const int nc = s.nCol;
    for (int c = 0; c < s.nCap; ++c) col[c] = z[c];
    for (int f = 0; f < s.nFix; ++f) col[s.nCap + f] = fx[f];
    for (int p = 0; p < s.nPort; ++p) col[s.nCap + s.nFix + p] = s.iPort[p];
    const double* Cv = s.Cv.data();
    for (int c = 0; c < s.nCap; ++c) st.vc[c] = dot(Cv + c * nc, col, nc);
    for (int c = 0; c < s.nCap; ++c) z[c] = s.g2[c] * st.vc[c] - z[c];
}

double Amp::sample(double e) {
    double vGrid = 0, iKnown = 0;
    double fx[2];
    for (int i = 0; i < 5; ++i) {
        Sec& s = secs[i];
        SecState& st = states[i];
        fixedInputs(i, e, lowIn, supply, fx);
        predict(s);
        solve(s, s.nCap ? st.z.data() : nullptr, fx, iKnown, vGrid, kAudioIter);
        for (int k = 0; k < s.nUnk; ++k) s.iPort[k] = s.x[k];
        if (i > 0) s.iPort[s.nUnk] = iKnown;
        if (s.nCap) updateCaps(s, st, fx);
        handOver(s, vGrid, iKnown);
    }
    computeBias(secs);
    for (int k = 0; k < 5; ++k) {
        const double d = std::fabs(bias[k] - biasDC[k]);
        if (d > drive[k]) drive[k] = d;
    }
    return secs[4].v[6] - dcOut;
}

void Amp::computeBias(const std::vector<Sec>& s) {
    bias[0] = s[0].v[0] - s[1].v[1];
    bias[1] = s[1].v[2] - s[2].v[1];
    bias[2] = s[2].v[2] - s[3].v[1];
    bias[3] = s[3].v[2] - s[4].v[1];
    bias[4] = s[4].v[3] - s[4].v[5];
}

void Amp::run() {
    double vGrid = 0, iKnown = 0;
    double fx[2];
    for (int i = 0; i < 5; ++i) {
        Sec& s = secsDC[i];
        fixedInputs(i, 0.0, lowIn, supply, fx);
        solve(s, nullptr, fx, iKnown, vGrid, kDcIter);
        handOver(s, vGrid, iKnown);
    }
    computeBias(secsDC);
}

}  // namespace vex
