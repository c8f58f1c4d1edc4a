#pragma once
// Triode laws (Dempwolf), the grid-current law and their shared
// lookup tables. All functions are pure: electrode voltages in (volts),
// current (amperes) and its partial derivatives (siemens) out.
//
// Notation: s(x) = ln(1 + e^x) (softplus), sigma(x) = e^x / (1 + e^x).
#include <cmath>

#include "valves/tab1.h"

namespace b15 {

// Dempwolf triode constants (Dempwolf, Holters, Zoelzer, "A physically-
// motivated triode model for circuit simulations", DAFx 2011; constants
// fitted to the 12AX7 and the 5751).
struct TriodeD {
    double G;      // perveance-like scale, A
    double kc;     // sharpness of the cutoff knee
    double mu;     // amplification factor
    double gamma;  // exponent
    double Gc;     // G / kc^gamma (precomputed)
};

// Shared tables, built on first use (thread-safe function-local statics) and
// never freed before exit. tabPhi126: s(x)^1.26 over [-40, 35] (2401
// samples); tabGrid: s(x)^1.314 over [-30, 35] (2081 samples). Inline, so
// that a lookup inside a Newton iteration costs the guard test, not a call.
// The laws read them with their geometry as constants.
inline constexpr double PHI_X0 = -40.0;
inline constexpr int PHI_LEN = 2401;
inline constexpr double GRID_X0 = -30.0;
inline constexpr int GRID_LEN = 2081;

inline const Tab1& tabPhi126() {
    static const Tab1 t = makeSoftplusPowTable(1.26, PHI_X0, PHI_LEN);
    return t;
}
inline const Tab1& tabGrid() {
    static const Tab1 t = makeSoftplusPowTable(1.314, GRID_X0, GRID_LEN);
    return t;
}

// s(x) and sigma(x) together from one exp, one log and one division, for the
// laws inside Newton iterations: a log is cheaper than a log1p, and both
// results share the division by 1 + e. With e = e^x and u = fl(1 + e), the
// rounding error d = e - (u - 1) is computed exactly, and
// ln(1 + e) = ln u + ln(1 + d/u) = ln u + d/u to well below an ulp
// (|d/u| <= 2^-53), so s keeps log1p's accuracy over the whole range, tiny e
// (u = 1, s = e) included. Above 35 the softplus is x itself to double
// precision and the sigmoid is 1.
inline void softplusSigmoid(double x, double& s, double& sg) {
    if (x > 35.0) {
        s = x;
        sg = 1.0;
        return;
    }
    const double e = std::exp(x);
    const double u = 1.0 + e;
    const double inv = 1.0 / u;
    sg = e * inv;
    s = std::log(u) + (e - (u - 1.0)) * inv;
}

// Cathode current Ik = G (s(f)/kc)^gamma and its slope gk = dIk/d(f/kc) in
// closed form, for a knee argument f = kc (vpk/mu + vgk) >= -40.
inline void cathodeClosed(const TriodeD& td, double f, double& Ik, double& gk) {
    double sg, s;
    softplusSigmoid(f, s, sg);
    const double q = s / td.kc;
    const double qg1 = std::exp((td.gamma - 1.0) * std::log(q));  // q^(gamma-1)
    Ik = td.G * qg1 * q;
    gk = td.gamma * td.G * qg1 * sg;
}

// Dempwolf plate current. out[0] = Ip, out[1] = dIp/dvgk, out[2] = dIp/dvpk.
//   Ik = G * (s(kc (vpk/mu + vgk)) / kc)^gamma,  Ip = (1 - e^-vpk) Ik  (vpk > 0)
// With the segments of tabPhi126 given as phi (for gamma exactly 1.26) and
// the knee argument <= 35, s^1.26 is read from the table (no exp/log/pow);
// without them the closed form serves. muInv is 1 / mu: a caller that
// evaluates one valve many times takes the reciprocal and the table once.
inline void dempwolfWith(const TriodeD& td, double muInv, const Tab1::Segment* phi, double vgk, double vpk,
                         double out[3]) {
    if (!(vpk > 0.0)) {
        out[0] = out[1] = out[2] = 0.0;
        return;
    }
    const double f = td.kc * (vpk * muInv + vgk);
    if (!(f >= -40.0)) {
        out[0] = out[1] = out[2] = 0.0;
        return;
    }
    double Ik, gk;
    if (phi && f <= 35.0) {
        double y, yd;
        Tab1::lookup(phi, PHI_X0, TAB_PER_UNIT, PHI_LEN, f, y, yd);
        Ik = td.Gc * y;
        gk = td.Gc * td.kc * yd;
    } else {
        cathodeClosed(td, f, Ik, gk);
    }
    // Plate-voltage onset w = e^-vpk. Above 60 V, w < 1e-26 changes neither
    // 1 - w nor the sum below in double precision: skip the exp.
    const double w = vpk < 60.0 ? std::exp(-vpk) : 0.0;
    const double onset = 1.0 - w;
    out[0] = onset * Ik;
    out[1] = onset * gk;
    out[2] = (gk * muInv) * onset + Ik * w;
}

// The table's segments for dempwolfWith: tabPhi126's for gamma 1.26, else none.
inline const Tab1::Segment* dempwolfTable(const TriodeD& td) {
    return td.gamma == 1.26 ? tabPhi126().seg.data() : nullptr;
}

// The law as dempwolfWith computes it, the reciprocal of mu taken while vpk
// is still on its way (and folded at compile time for the power
// amplifier's constant valve).
inline void dempwolf(const TriodeD& td, double vgk, double vpk, double out[3]) {
    dempwolfWith(td, 1.0 / td.mu, dempwolfTable(td), vgk, vpk, out);
}

// The closed form of dempwolf (for every f, never the table), for tests.
void dempwolfClosed(const TriodeD& td, double vgk, double vpk, double out[3]);

// Grid-current law shared by every valve (before the user's own factor):
//   Ig(vgk) = Gg * (s(Cg vgk) / Cg)^xi,  Gg = 6.177e-4 A, Cg = 9.901, xi = 1.314.
// ig = Ig, dig = dIg/dvgk. Table path for -30 <= Cg vgk <= 35.
inline constexpr double GRID_GG = 6.177e-4;
inline constexpr double GRID_CG = 9.901;
inline constexpr double GRID_XI = 1.314;
inline constexpr double GRID_TAB_I = 3.0370735940579828e-5;    // Gg / Cg^xi
inline constexpr double GRID_TAB_D = 0.00030070065654768085;   // Gg Cg / Cg^xi
inline constexpr double GRID_GGXI = 0.0008116578;              // Gg xi

// The grid law with the segments of tabGrid given (a caller in a loop
// fetches them once).
inline void gridCurrentWith(const Tab1::Segment* grid, double vgk, double& ig, double& dig) {
    const double b = GRID_CG * vgk;
    if (!(b >= -30.0)) {
        ig = 0.0;
        dig = 0.0;
    } else if (b <= 35.0) {
        double y, yd;
        Tab1::lookup(grid, GRID_X0, TAB_PER_UNIT, GRID_LEN, b, y, yd);
        ig = GRID_TAB_I * y;
        dig = GRID_TAB_D * yd;
    } else {
        const double q = b / GRID_CG;
        const double qx1 = std::exp((GRID_XI - 1.0) * std::log(q));  // q^(xi-1)
        ig = GRID_GG * qx1 * q;
        dig = GRID_GGXI * qx1;
    }
}

inline void gridCurrent(double vgk, double& ig, double& dig) { gridCurrentWith(tabGrid().seg.data(), vgk, ig, dig); }

// The grid law in closed form for every argument, for tests.
void gridCurrentClosed(double vgk, double& ig, double& dig);

}  // namespace b15
