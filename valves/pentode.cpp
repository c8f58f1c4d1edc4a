/*
 * Evaluates the closed-form pentode law at one set of electrode voltages. It computes the grid
 * current, the space-charge power P = E^ex from a softplus of the knee argument, the plate knee
 * and the secondary term. From these it forms the screen and plate currents and their Jacobian
 * rows. J is zeroed first, so row 0 keeps zeros off its diagonal, and a cut-off valve keeps zeros
 * in rows 1 and 2.
 */
#include "valves/pentode.h"

#include <cmath>

#include "valves/triode.h"

namespace b15 {

double pentodeD(const PentodeD& d, const double v[3], double i[3], double J[9]) {
    for (int k = 0; k < 9; ++k) J[k] = 0.0;

    // 1. Control grid.
    double ig, dig;
    gridCurrent(v[0], ig, dig);
    i[0] = d.mG * ig;
    J[0] = d.mG * dig;

    // 2. Space-charge term driven by the screen voltage (clamped at 1 V).
    const bool screenLive = v[1] > 1.0;
    const double e2 = screenLive ? v[1] : 1.0;
    const double r = std::sqrt(e2 * e2 + d.kvb);
    const double a = d.kp * (1.0 / d.mu + v[0] / r);

    // 3. Cut off.
    if (!(a >= -40.0)) {
        // The negated comparison sends a NaN argument here too.
        i[1] = i[2] = 0.0;
        return 0.0;
    }

    // 4. E, P = E^ex and derivatives of E.
    double sa, sga;
    // Above 35, log1p(e^a) differs from a by about e^-a, under 1e-15, and the sigmoid rounds to 1;
    // this branch also keeps exp from overflowing.
    if (a > 35.0) {
        sga = 1.0;
        sa = a;
    } else {
        const double ea = std::exp(a);
        sga = ea / (1.0 + ea);
        sa = std::log1p(ea);
    }
    const double E = e2 / d.kp * sa;
    const double P = std::exp(d.ex * std::log(E));
    const double dP = d.ex * P / E;
    const double dE0 = e2 * sga / r;
    // dE/dv1 = s/kp + (e2/kp) s'(a) da/de2 with da/de2 = -kp v0 e2 / r^3; it is zero while the
    // screen sits on its 1 V clamp.
    const double dE1 = screenLive ? sa / d.kp - v[0] * sga * e2 * e2 / (r * r * r) : 0.0;

    // 5. Knee from the plate voltage.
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

    // 6. Secondary term.
    double S = 0.0, dS0 = 0.0, dS1 = 0.0, dS2 = 0.0;
    if (d.sA != 0.0) {
        const double Q = std::tanh(d.sK * (e2 / d.sD - d.sG * v[0] - d.sV - Vp));
        S = d.sA * Vp * (1.0 + Q);
        const double M = d.sA * Vp * (1.0 - Q * Q) * d.sK;
        dS0 = -M * d.sG;
        dS1 = screenLive ? M / d.sD : 0.0;
        // Vp enters S both as a factor and in the tanh argument, whose slope in Vp is -sK.
        dS2 = plateLive ? d.sA * (1.0 + Q) - M : 0.0;
    }

    // 7. Screen and plate currents.
    const double Qs = (1.0 + d.bS * Fk + S) / d.kg2;
    i[1] = d.mS * P * Qs;
    const double R = 1.0 / d.kg1 - 1.0 / d.kg2;
    const double Qp = Vp * d.aP / d.kg1 + (1.0 - Fk) * R - S / d.kg2;
    i[2] = d.mP * P * Qp;

    // 8. Jacobian rows 1 and 2.
    J[3] = d.mS * (dS0 * P / d.kg2 + dP * dE0 * Qs);
    J[4] = d.mS * (dS1 * P / d.kg2 + Qs * dE1 * dP);
    J[5] = d.mS * P * (d.bS * dF + dS2) / d.kg2;
    const double U = plateLive ? d.aP / d.kg1 : 0.0;
    J[6] = d.mP * (dP * dE0 * Qp - dS0 * P / d.kg2);
    J[7] = d.mP * (dE1 * dP * Qp - dS1 * P / d.kg2);
    J[8] = d.mP * P * (U - R * dF - dS2 / d.kg2);
    return i[2];
}

}  // namespace b15
