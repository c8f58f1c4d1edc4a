#pragma once
// The output pentode (EL34) as a three-port device with its full
// 3 x 3 Jacobian, in the shape of a runtime device function.
//
// Ports: v[0] = control grid - cathode, v[1] = screen - cathode,
// v[2] = plate - cathode (volts). Currents: i[0] control grid, i[1] screen,
// i[2] plate (amperes into the electrode, out of the cathode).
// J[r * 3 + c] = d i[r] / d v[c].
//
// Koren-type space-charge term driven by the screen voltage,
//   E = max(v1, 1) / kp * s(kp (1/mu + v0 / sqrt(max(v1,1)^2 + kvb))),  P = E^ex,
// a plate knee Fk(v2) splitting the cathode current between screen and plate,
// an optional tanh "secondary emission" term S moving current from plate to
// screen, and the common grid-current law (valves/triode.h) scaled by mG:
//   i1 = mS P (1 + bS Fk + S) / kg2,
//   i2 = mP P (Vp aP / kg1 + (1 - Fk)(1/kg1 - 1/kg2) - S / kg2).
// The EL34 constants (tpa::DEL34) were fitted to the data sheet's plate and
// screen curves.
#include <cmath>

#include "valves/triode.h"

namespace b15 {

struct PentodeD {
    double mu;     // amplification factor (grid vs screen)
    double ex;     // space-charge exponent
    double kg1;    // plate-current divisor
    double kp;     // Koren kp
    double kvb;    // Koren kvb (volts squared)
    double kg2;    // screen-current divisor
    double aP;     // plate-voltage slope of the plate current
    double kn;     // knee coefficient (per volt)
    double bS;     // knee weight in the screen current
    double sA;     // secondary term amplitude; 0 disables the term
    double sK;     // secondary term steepness (per volt)
    double sV;     // secondary term offset (volts)
    double sG;     // secondary term control-grid coefficient
    double sD;     // secondary term screen divisor
    double mP;     // plate-current multiplier
    double mS;     // screen-current multiplier
    int kneeExp;   // 0: knee 1/(1 + x); otherwise exp(-x^1.5)
    double mG;     // control-grid current multiplier
};

// The secondary term needs Q = tanh(z) only as 1 + Q and 1 - Q^2. From
// w = e^(-2|z|) <= 1 (no overflow): 1 + Q = 2/(1 + w) for z >= 0 and
// 2w/(1 + w) below, 1 - Q^2 = 4w/(1 + w)^2. One exp replaces tanh (an expm1
// and a division), and near Q = -1 the sum keeps its relative accuracy where
// 1 + tanh(z) would cancel.
inline void tanhTerms(double z, double& onePlusQ, double& oneMinusQ2) {
    const double w = std::exp(-2.0 * std::fabs(z));
    const double inv = 1.0 / (1.0 + w);
    onePlusQ = 2.0 * (z >= 0.0 ? 1.0 : w) * inv;
    oneMinusQ2 = 4.0 * w * inv * inv;
}

// The space-charge power P = E^ex of a pentode with its partial derivatives
// P0 = dP/dv0 and P1 = dP/dv1 (the plate voltage does not enter E), and the
// screen voltage as the law uses it (clamped at 1 V).
struct SpaceCharge {
    double P, P0, P1;
    double e2;
    bool screenLive;
};

// The control grid's current (row 0 of the Jacobian; the grid current
// depends on the grid voltage alone).
inline void pentodeGrid(const PentodeD& d, double v0, double i[3], double J[9]) {
    double ig, dig;
    gridCurrent(v0, ig, dig);
    i[0] = d.mG * ig;
    J[0] = d.mG * dig;
    J[1] = J[2] = 0.0;
}

// Below the cut-off the valve draws grid current only.
inline void pentodeCutOff(const PentodeD& d, const double v[3], double i[3], double J[9]) {
    pentodeGrid(d, v[0], i, J);
    i[1] = i[2] = 0.0;
    for (int k = 3; k < 9; ++k) J[k] = 0.0;
}

// The split of the cathode current between screen and plate, shared by the
// closed-form law and the tabulated one (valves/pentode_tab.h): the control
// grid's current, the plate knee and the secondary term, the screen and
// plate currents and the Jacobian, from a space-charge power sc at v.
// secondary(z, onePlusQ, oneMinusQ2) gives 1 + tanh(z) and 1 - tanh(z)^2
// (tanhTerms, or a table).
template <class Secondary>
inline void pentodeSplit(const PentodeD& d, const double v[3], const SpaceCharge& sc, double i[3], double J[9],
                         Secondary secondary) {
    pentodeGrid(d, v[0], i, J);

    // Knee from the plate voltage.
    const bool plateLive = v[2] > 0.0;
    double Fk = 1.0, dF = 0.0, Vp = 0.0;
    if (plateLive) {
        const double x = v[2] * d.kn;
        Vp = v[2];
        if (d.kneeExp == 0) {
            Fk = 1.0 / (1.0 + x);
            dF = -d.kn * Fk * Fk;
        } else {
            const double sx = std::sqrt(x);
            Fk = std::exp(-x * sx);
            dF = -1.5 * d.kn * sx * Fk;
        }
    }

    // Secondary term.
    double S = 0.0, dS0 = 0.0, dS1 = 0.0, dS2 = 0.0;
    if (d.sA != 0.0) {
        double onePlusQ, oneMinusQ2;
        secondary(d.sK * (sc.e2 * (1.0 / d.sD) - d.sG * v[0] - d.sV - Vp), onePlusQ, oneMinusQ2);
        S = d.sA * Vp * onePlusQ;
        const double M = d.sA * Vp * oneMinusQ2 * d.sK;
        dS0 = -M * d.sG;
        dS1 = sc.screenLive ? M * (1.0 / d.sD) : 0.0;
        dS2 = plateLive ? d.sA * onePlusQ - M : 0.0;
    }

    // Screen and plate currents.
    const double P = sc.P;
    const double kg1Inv = 1.0 / d.kg1, kg2Inv = 1.0 / d.kg2;
    const double Qs = (1.0 + d.bS * Fk + S) * kg2Inv;
    i[1] = d.mS * P * Qs;
    const double R = kg1Inv - kg2Inv;
    const double Qp = Vp * (d.aP * kg1Inv) + (1.0 - Fk) * R - S * kg2Inv;
    i[2] = d.mP * P * Qp;

    // Jacobian rows 1 and 2.
    const double Pg2 = P * kg2Inv;
    J[3] = d.mS * (dS0 * Pg2 + sc.P0 * Qs);
    J[4] = d.mS * (dS1 * Pg2 + Qs * sc.P1);
    J[5] = d.mS * Pg2 * (d.bS * dF + dS2);
    const double U = plateLive ? d.aP * kg1Inv : 0.0;
    J[6] = d.mP * (sc.P0 * Qp - dS0 * Pg2);
    J[7] = d.mP * (sc.P1 * Qp - dS1 * Pg2);
    J[8] = d.mP * P * (U - R * dF - dS2 * kg2Inv);
}

// The knee argument a = kp (1/mu + v0 / sqrt(e2^2 + kvb)) of the space-charge
// term and 1/sqrt(e2^2 + kvb).
inline double spaceChargeArg(const PentodeD& d, double v0, double e2, double& rInv) {
    rInv = 1.0 / std::sqrt(e2 * e2 + d.kvb);
    return d.kp * (1.0 / d.mu + v0 * rInv);
}

// Below this knee argument the valve is cut off: no screen or plate current.
inline constexpr double PENTODE_CUTOFF = -40.0;

// Currents i[3] and Jacobian J[9] at electrode voltages v[3], everything in
// closed form. Returns the plate current (nobody needs it). Defined inline:
// called with the compile-time EL34 constants, every quotient of constants
// (1/kp, 1/kg1, 1/kg2, ...) folds at compile time, so that the law
// multiplies instead of dividing.
//
// The space-charge term is one long dependent chain (sqrt, exp, log, log,
// exp); the divisions are kept off it: E^(ex-1) is raised instead of E^ex,
// so that P and dP/dE are one product each, and 1/r serves both a and the
// slopes.
inline double pentodeD(const PentodeD& d, const double v[3], double i[3], double J[9]) {
    SpaceCharge sc;
    sc.screenLive = v[1] > 1.0;
    sc.e2 = sc.screenLive ? v[1] : 1.0;
    double rInv;
    const double a = spaceChargeArg(d, v[0], sc.e2, rInv);
    if (!(a >= PENTODE_CUTOFF)) {
        pentodeCutOff(d, v, i, J);
        return 0.0;
    }
    double sa, sga;
    softplusSigmoid(a, sa, sga);
    const double kpInv = 1.0 / d.kp;
    const double e2 = sc.e2;
    const double E = e2 * kpInv * sa;
    const double Pm1 = std::exp((d.ex - 1.0) * std::log(E));  // E^(ex-1)
    const double dP = d.ex * Pm1;
    sc.P = Pm1 * E;
    sc.P0 = dP * (e2 * sga * rInv);
    sc.P1 = sc.screenLive ? (sa * kpInv - v[0] * sga * e2 * e2 * (rInv * rInv * rInv)) * dP : 0.0;
    pentodeSplit(d, v, sc, i, J,
                 [](double z, double& onePlusQ, double& oneMinusQ2) { tanhTerms(z, onePlusQ, oneMinusQ2); });
    return i[2];
}

}  // namespace b15

namespace tpa {

// The EL34 of the power amplifier.
inline constexpr b15::PentodeD DEL34{
    12.5,                    // mu
    1.363,                   // ex
    217.7,                   // kg1
    50.5,                    // kp
    1282.7,                  // kvb
    1950.2,                  // kg2
    0.00034831999999999994,  // aP
    0.105,                   // kn
    6.09,                    // bS
    0.022,                   // sA
    0.033,                   // sK
    64.0,                    // sV
    2.91,                    // sG
    4.23,                    // sD
    1.1853654250061119,      // mP
    1.2192711945050816,      // mS
    0,                       // kneeExp
    0.882,                   // mG
};

}  // namespace tpa
