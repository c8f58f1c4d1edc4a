#pragma once
// Part 3.2: the output pentode (EL34) as a three-port device with its full
// 3 x 3 Jacobian, in the shape of a runtime device function (Part 2.4).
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
// screen, and the common grid-current law of Part 3.1 scaled by mG:
//   i1 = mS P (1 + bS Fk + S) / kg2,
//   i2 = mP P (Vp aP / kg1 + (1 - Fk)(1/kg1 - 1/kg2) - S / kg2).
// The EL34 constants (tpa::DEL34) were fitted to the data sheet's plate and
// screen curves.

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

// Currents i[3] and Jacobian J[9] at electrode voltages v[3]. Returns the
// plate current (nobody needs it).
double pentodeD(const PentodeD& d, const double v[3], double i[3], double J[9]);

}  // namespace b15

namespace tpa {

// The EL34 of the power amplifier (Part 6.1).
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
