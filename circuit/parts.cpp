/*
 * Turns the component list and control positions into the element values of the circuit model:
 * knob taper, the switch law blending a resistance between two ends, capacitor splitting for the
 * modifications, and the V103 valve capacitances.
 */
#include "circuit/parts.h"

#include <cmath>

#include "valves/tube.h"

namespace vex {

// Stringizes each field of the component list in member order, so PART_NAMES[i] names Parts[i].
const char* const PART_NAMES[Parts::N] = {
#define VEX_PARTS_NAME(name, value) #name,
    VEX_PARTS_FIELDS(VEX_PARTS_NAME)
#undef VEX_PARTS_NAME
};

Parts stockParts() { return Parts{}; }

int taperOf(double p14) {
    // Rounds to nearest with halves away from zero, so 1.4 gives law 1, 1.5 gives law 2, and any
    // negative value gives law 0.
    const long t = std::lround(p14);
    if (t >= 2) return 2;
    if (t == 1) return 1;
    return 0;
}

double potTaper(double k, int law) {
    if (law == 2) return k / 10.0;
    const double b = law == 1 ? TAPER_B10 : TAPER_B15;
    // Law 0 and any unknown law use TAPER_B15; under every law the ends map exactly, k = 0 to 0
    // and k = 10 to 1.
    return (std::pow(b, k / 10.0) - 1.0) / (b - 1.0);
}

double switchR(double p, double R0, double R1, double X) {
    if (p <= 0.0) return R0;
    if (p >= 1.0) return R1;
    const double r0 = X / (X + R0);
    const double r1 = X / (X + R1);
    // Blends the two divider ratios; for example p = 0.5, R0 = 1e12, R1 = 0.01 gives r0 near 0, r1
    // near 1, r near 0.5, and so R near X.
    const double r = (1.0 - p) * r0 + p * r1;
    return X * (1.0 / r - 1.0);
}

double reactance(double C, double f) { return 1.0 / (2.0 * M_PI * f * C); }

CapSplit splitCaps(const Parts& p) {
    CapSplit c;
    // The extra part tops C2 up to 100e-9 in total, so stock 22e-9 gives 78e-9; the 1e-12 floor
    // keeps the reactance finite when cC2 already reaches that total.
    c.c2Extra = std::fmax(1e-12, 100e-9 - p.cC2);
    c.c14Extra = std::fmax(1e-12, 220e-9 - p.cC14);
    if (p.cC3 >= 1e-9) {
        c.c3Perm = 1e-9;
        c.c3Main = p.cC3 - 1e-9;
        if (c.c3Main < 1e-12) c.c3Main = 1e-12;
    } else {
        c.c3Perm = p.cC3;
        c.c3Main = 1e-12;
    }
    c.c3Extra = 22e-6 - p.cC3;
    if (c.c3Extra < 1e-12) c.c3Extra = 1e-12;
    return c;
}

SwitchR switchElements(const Parts& p, const Setting& s) {
    const CapSplit c = splitCaps(p);
    SwitchR w;
    w.c2Extra = switchR(s.bassMod, 1e12, 0.01, reactance(c.c2Extra, 100.0));
    w.c3Main = switchR(1.0 - s.soft, 1e12, 0.01, reactance(c.c3Main, 100.0));
    w.c3Extra = switchR((1.0 - s.soft) * s.bassMod, 1e12, 0.01, reactance(c.c3Extra, 100.0));
    w.c14Extra = switchR(s.bassMod, 1e12, 0.01, reactance(c.c14Extra, 100.0));
    w.chT1 = switchR(1.0 - s.ch1, 1e12, p.rCh2Shunt + p.rSw, 50e3);
    w.late = switchR(s.late, 1.0, rLateOf(p), 1e6);
    w.midBoost = switchR(s.midBoost, 1e7, 0.001, reactance(p.cMidBoost, 1000.0));
    w.bassQ = switchR(s.bassBoost, p.rBoostOff, 1e12, 33e3);
    w.bassN2 = switchR(s.bassBoost, p.rBoostOff, 1e12, 22e3);
    w.topBoost = switchR(s.topBoost, 1e9, 22e3, 22e3);
    w.chB3 = switchR(s.ch1, 1e12, p.rSw, p.potLevel1);
    return w;
}

void v103Caps(const Parts& p, const Setting& s, double& cgk, double& cgp) {
    const bool stock = s.tube[0] == 0 && s.tube[1] == 0 && s.tube[2] == 0;
    if (stock) {
        cgk = p.cgk0;
        cgp = p.cgp0;
        return;
    }
    // The unsigned cast also turns a negative index into one past N_TUBE, so it reads as 0; of the
    // three indices only V103's picks the entry.
    const int t = unsigned(s.tube[2]) < unsigned(N_TUBE) ? s.tube[2] : 0;
    cgk = TUBE_MODELS[t].cgk;
    cgp = TUBE_MODELS[t].cgp;
}

}  // namespace vex
