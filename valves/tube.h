#pragma once
// The bank of five selectable preamp valve types (vex::Tube) with
// the Koren and Dempwolf plate-current laws and blending toward a partner.
#include <cmath>

#include "valves/triode.h"

namespace vex {

// One preamp valve type.
struct Tube {
    double kp = 287.3;   // Koren kp
    double mu = 100.0;   // Koren mu
    double ex = 1.2;     // Koren exponent
    double kg1 = 1090.9; // Koren kg1
    double kvb = 300.0;  // Koren kvb (volts squared)
    int index = 0;       // position in the bank (0 to 4)
    int model = 0;       // 1 = Dempwolf law with td; any other value = Koren
    b15::TriodeD td{0.0, 1.0, 100.0, 1.0, 0.0};  // Dempwolf constants
    const Tube* other = nullptr;  // blend partner, may be null
    double blend = 0.0;           // blend factor toward other, 0 = this only
    double gridScale = 1.0;       // multiplier of the grid-current law
    // For the Dempwolf law: 1 / td.mu and the knee table's segments
    // (b15::dempwolfTable), taken once with the bank.
    double muInv = 0.01;
    const b15::Tab1::Segment* phi = nullptr;

    // Plate current of this valve type: out[0] = Ip (A), out[1] = dIp/dvgk,
    // out[2] = dIp/dvpk, blended toward `other` (recursively) by `blend`.
    [[gnu::always_inline]] inline void tube(double vgk, double vpk, double out[3]) const;

    // The own law alone (no blending).
    [[gnu::always_inline]] inline void own(double vgk, double vpk, double out[3]) const;

    // out, the own law's result, blended toward other's (recursive, so out
    // of line: a valve without a partner keeps tube() small enough to
    // inline into the Newton iterations).
    void blendToward(double vgk, double vpk, double out[3]) const;

    // Grid-current scale, blended toward other's gridScale.
    double gridScaleOf() const { return other ? gridScale + (other->gridScale - gridScale) * blend : gridScale; }
};

// Koren triode law (N. Koren, "Improved VT models for SPICE simulations"):
//   E = vpk/kp * s(kp (1/mu + vgk / sqrt(kvb + vpk^2))),  Ip = 2 E^ex / kg1.
// The reciprocals of r and of the constants are taken while the softplus
// runs, so that no division waits at the end of the exp-log chain.
inline void koren(const Tube& t, double vgk, double vpk, double out[3]) {
    if (!(vpk > 1e-6)) {
        out[0] = out[1] = out[2] = 0.0;
        return;
    }
    const double rInv = 1.0 / std::sqrt(vpk * vpk + t.kvb);
    const double a = t.kp * (1.0 / t.mu + vgk * rInv);
    double sg, s;
    b15::softplusSigmoid(a, s, sg);
    const double kpInv = 1.0 / t.kp, twoByKg1 = 2.0 / t.kg1;
    const double E = vpk * kpInv * s;
    if (!(E > 1e-300)) {
        out[0] = out[1] = out[2] = 0.0;
        return;
    }
    const double Eex1 = std::exp((t.ex - 1.0) * std::log(E));  // E^(ex-1)
    out[0] = twoByKg1 * Eex1 * E;
    const double D = t.ex * twoByKg1 * Eex1;
    out[1] = D * vpk * sg * rInv;
    out[2] = D * (s * kpInv - sg * vgk * vpk * vpk * (rInv * rInv * rInv));
}

inline void Tube::own(double vgk, double vpk, double out[3]) const {
    if (model == 1) b15::dempwolf(td, vgk, vpk, out);
    else koren(*this, vgk, vpk, out);
}

inline void Tube::tube(double vgk, double vpk, double out[3]) const {
    own(vgk, vpk, out);
    if (other) blendToward(vgk, vpk, out);
}

// One row of the valve table.
struct TubeModel {
    const char* name;
    double mu, ex, kg1, kp, kvb;
    double cgk;  // grid-cathode capacitance, F
    double cgp;  // grid-plate capacitance, F
    int model;   // 1 = Dempwolf
    double G, kc, gamma;
    double gridScale;
};

inline constexpr int N_TUBE = 5;

// Koren constants from Koren's published SPICE models; Dempwolf constants of
// the 12AX7 and 5751 from fits to their data sheets' plate curves.
inline constexpr TubeModel TUBE_MODELS[N_TUBE] = {
    {"12AX7 / ECC83", 100.0, 1.2, 1090.9, 287.3, 300.0, 1.6e-12, 1.7e-12, 1, 0.002019059, 2.02928, 1.26, 1.0},
    {"12AT7 / ECC81", 63.24, 1.338, 613.4, 208.5, 2363.0, 2.7e-12, 2.2e-12, 0, 0.0, 0.0, 0.0, 1.52},
    {"12AU7 / ECC82", 20.73, 1.35, 1502.6, 85.3, 992.0, 2.5e-12, 2.0e-12, 0, 0.0, 0.0, 0.0, 0.53},
    {"5751", 70.0, 1.17, 1420.0, 377.0, 300.0, 1.6e-12, 1.4e-12, 1, 0.00141362, 1.7024, 1.26, 0.7},
    {"12AY7", 47.59, 1.135, 1131.2, 244.2, 3024.0, 1.3e-12, 1.3e-12, 0, 0.0, 0.0, 0.0, 0.67},
};

// Bank entry `index` (0 .. 4; any other value, negatives included, gives
// entry 0). The bank is a function-local static built once on first use.
const Tube& tubeOf(int index);

// Builds the shared valve bank and both lookup tables now, so that the audio
// thread never builds them. Called by the plug-in's init callback; cheap and
// idempotent after the first call.
void buildValveBank();

}  // namespace vex
