#pragma once
// The pentode law of valves/pentode.h with its space-charge power read from
// tables instead of the closed form's chain of exp, log, log and exp.
//
// Why: the power amplifier evaluates both output valves on every Newton
// iteration, about three times per sample at the oversampled rate, and the
// four dependent libm calls were the longest part of that evaluation.
// P = E^ex with E = e2/kp s(a) factors into (e2/kp)^ex s(a)^ex:
//  - s(a)^ex is a Hermite table in the knee argument a over [-40, 35] (the
//    same geometry as the triode tables, valves/triode.h);
//  - (e2/kp)^ex is split at the binary exponent of the screen voltage,
//    e2 = 2^k m with 1 <= m < 2: 2^(k ex) kp^-ex from a short list, m^ex
//    from a 64-segment Hermite cubic (relative error below 1e-10).
//  - the secondary term's 1 + tanh(z) and its slope 1 - tanh(z)^2 are a
//    Hermite table over [-20, 20] at 64 samples per unit (absolute error
//    below 1e-9; beyond it 2 and 0 above, 0 and 0 below, within 1e-17),
//    in place of an exp and a division.
// The currents' relative error stays below 1e-8 (the softplus table's bound
// where s^ex falls off exponentially toward cut-off, about 1e-10 where the
// valve conducts), far below what the Newton tolerance leaves in the port
// voltages. Outside the tables (a knee
// argument above 35, a screen at 2 kV or more) the closed form runs.
#include <array>
#include <cstdint>
#include <cstring>

#include "valves/pentode.h"
#include "valves/tab1.h"

namespace b15 {

struct PentodeTab {
    static constexpr int MANT_SEGS = 64;  // segments of m^ex over [1, 2]
    static constexpr int MAX_OCTAVE = 10; // screen voltages below 2^11 V
    Tab1 softplusPow;                     // s(a)^ex and its slope
    std::array<Tab1::Segment, MANT_SEGS> mant{};      // m^ex on t = 64 (m - 1) - j
    std::array<double, MAX_OCTAVE + 1> scale{};       // 2^(k ex) kp^-ex
    std::array<double, MAX_OCTAVE + 1> slope{};       // scale[k] 2^-k 64, for d/de2
    Tab1 secondary;                       // 1 + tanh(z) and its slope
};

// The tables of a pentode's constants (allocates; build once, off the audio thread).
PentodeTab makePentodeTab(const PentodeD& d);

inline constexpr double PENTODE_TAB_X0 = -40.0;  // first knee argument of softplusPow
inline constexpr int PENTODE_TAB_LEN = 2401;     // its samples, 32 per unit up to 35
inline constexpr double SECONDARY_X0 = -20.0;    // first argument of secondary
inline constexpr double SECONDARY_PER_UNIT = 64.0;
inline constexpr int SECONDARY_LEN = 2561;       // its samples, up to 20

// 1 + tanh(z) and 1 - tanh(z)^2 from the table (NaN stays NaN).
inline void secondaryTab(const PentodeTab& t, double z, double& onePlusQ, double& oneMinusQ2) {
    if (z >= -SECONDARY_X0) {
        onePlusQ = 2.0;
        oneMinusQ2 = 0.0;
    } else if (z <= SECONDARY_X0) {
        onePlusQ = 0.0;
        oneMinusQ2 = 0.0;
    } else {
        Tab1::lookup(t.secondary.seg.data(), SECONDARY_X0, SECONDARY_PER_UNIT, SECONDARY_LEN, z, onePlusQ,
                     oneMinusQ2);
    }
}

// (e2/kp)^ex and its slope for 1 <= e2 < 2^11: from the exponent and
// mantissa bits of e2 (read directly: ilogb and scalbn are library calls).
inline void screenPow(const PentodeTab& t, double e2, double& g, double& dg) {
    std::uint64_t bits;
    std::memcpy(&bits, &e2, sizeof bits);
    const int k = static_cast<int>(bits >> 52) - 1023;
    bits = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1023} << 52);
    double m;
    std::memcpy(&m, &bits, sizeof m);
    const double u = (m - 1.0) * PentodeTab::MANT_SEGS;
    const int j = static_cast<int>(u);
    const double x = u - j;
    const double* c = t.mant[static_cast<std::size_t>(j)].c;
    g = t.scale[static_cast<std::size_t>(k)] * ((c[0] + c[1] * x) + x * x * (c[2] + c[3] * x));
    dg = t.slope[static_cast<std::size_t>(k)] * (c[1] + x * (2.0 * c[2] + 3.0 * c[3] * x));
}

// The law of pentodeD with the space-charge power from the tables t (made
// from the same constants d).
inline void pentodeTab(const PentodeD& d, const PentodeTab& t, const double v[3], double i[3], double J[9]) {
    SpaceCharge sc;
    sc.screenLive = v[1] > 1.0;
    sc.e2 = sc.screenLive ? v[1] : 1.0;
    double rInv;
    const double a = spaceChargeArg(d, v[0], sc.e2, rInv);
    if (!(a >= PENTODE_CUTOFF)) {
        pentodeCutOff(d, v, i, J);
        return;
    }
    if (!(a <= 35.0 && sc.e2 < 2048.0)) {
        pentodeD(d, v, i, J);
        return;
    }
    double T, dT, g, dg;
    Tab1::lookup(t.softplusPow.seg.data(), PENTODE_TAB_X0, TAB_PER_UNIT, PENTODE_TAB_LEN, a, T, dT);
    screenPow(t, sc.e2, g, dg);
    const double gdT = g * dT * d.kp;
    sc.P = g * T;
    sc.P0 = gdT * rInv;
    sc.P1 = sc.screenLive ? dg * T - gdT * v[0] * sc.e2 * (rInv * rInv * rInv) : 0.0;
    pentodeSplit(d, v, sc, i, J,
                 [&t](double z, double& onePlusQ, double& oneMinusQ2) { secondaryTab(t, z, onePlusQ, oneMinusQ2); });
}

}  // namespace b15
