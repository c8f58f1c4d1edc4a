#pragma once
// Device laws of the power amplifier: phase-inverter triode, output pentode,
// rectifier diode and output-transformer core. Inline, so that the device
// function (pa_devices.cpp) and the signal group's fixed-size solver
// (pa_kernel.cpp) call the same laws directly.
#include <algorithm>

#include "dk/runner.h"
#include "poweramp/pa_circuit.h"
#include "valves/pentode_tab.h"

namespace tpa {

// The EL34's tables and the rectifier's softplus table, built on first use
// (buildDeviceTables builds them off the audio thread) and kept to the end.
// Inline, so that a lookup costs the guard test, not a call.
inline const b15::PentodeTab& tabEL34() {
    static const b15::PentodeTab t = b15::makePentodeTab(DEL34);
    return t;
}
inline const b15::Tab1& tabSoftplus() {
    static const b15::Tab1 t = b15::makeSoftplusPowTable(1.0, b15::PHI_X0, b15::PHI_LEN);
    return t;
}

// Phase-inverter triode. Ports grid-cathode, plate-cathode. Grid current by
// the common grid law (factor 1), plate current by the Dempwolf law; the grid
// current does not depend on the plate voltage. Jacobian entries
// gg = d ig / d vg, pg = d ip / d vg, pp = d ip / d vp.
inline void triodeLaw(const double* v, double* i, double& gg, double& pg, double& pp) {
    b15::gridCurrent(v[0], i[0], gg);
    double ip[3];
    b15::dempwolf(T12AX7, v[0], v[1], ip);
    i[1] = ip[0];
    pg = ip[1];
    pp = ip[2];
}

// Mismatch scales the cathode current of one valve: screen and plate
// currents with their Jacobian rows, not the control-grid current.
inline void pentodeLaw(const b15::PentodeTab& tab, double scale, const double* v, double* i, double* J) {
    b15::pentodeTab(DEL34, tab, v, i, J);
    if (scale == 1.0) return;
    for (int k = 1; k < 3; ++k) {
        i[k] *= scale;
        for (int c = 0; c < 3; ++c) J[k * 3 + c] *= scale;
    }
}

// Smooth rectifier: 0.62 V knee (softplus with a 25 mV scale), 0.5 ohm
// forward slope: i = 0.05 ln(1 + e^x), x = (v - 0.62) / 0.025, formed as a
// product with 40 to keep a division off the law's dependent chain. The
// softplus and its sigmoid come from a Hermite table over the same
// arguments as the triode tables (absolute error below 1e-10 A where the
// HT rectifier conducts on every sample), not from an exp and a log.
inline void diodeLaw(const b15::Tab1& softplus, double v, double& i, double& J) {
    const double x = (v - 0.62) * 40.0;
    if (x > 35.0) {
        i = 2.0 * (v - 0.62);
        J = 2.0;
    } else if (x < -40.0) {
        i = 0.0;
        J = 0.0;
    } else {
        double s, sg;
        b15::Tab1::lookup(softplus.seg.data(), b15::PHI_X0, b15::TAB_PER_UNIT, b15::PHI_LEN, x, s, sg);
        i = 0.05 * s;
        J = 2.0 * sg;
    }
}

// Magnetising current of the core as a function of this sample's flux
// lambda (the runner's trapezoidal integral of the primary voltage):
// seventh-power saturation (lambda/a)(lambda/b)^6 plus the play (backlash)
// elements of increasing width, each pulling with h/(3a) toward the flux.
// dI/dv = dI/dlambda * T/2. k holds a, b, h (OT_SAT); their reciprocals are
// taken before the flux is known (at compile time where k is OT_SAT), so
// that no division waits for the voltage.
inline void coreLaw(const double* k, const dk::Dev& d, double v, double& i, double& J) {
    const double a = k[0], b = k[1], h = k[2];
    const double aInv = 1.0 / a, bInv = 1.0 / b;
    const double step = (v + d.vPrev) * d.halfT;
    const double lambda = d.flux + step;
    const double u = lambda * bInv;
    const double u2 = u * u;
    const double u6 = u2 * u2 * u2;
    double cur = lambda * aInv * u6;
    double slope = 7.0 * u6 * aInv;
    const double g = h / (3.0 * a);
    for (int e = 0; e < d.nPlay; ++e) {
        const double raw = d.play[e] + step;
        const double p = std::clamp(raw, -d.lim[e], d.lim[e]);
        cur += g * (p - lambda);
        slope -= g;
        if (p == raw) slope += g;
    }
    i = cur;
    J = slope * d.halfT;
}

}  // namespace tpa
