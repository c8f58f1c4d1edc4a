#pragma once
// The two output valves of a push-pull stage evaluated together, lane k of
// every two-double vector being valve k, through the tabulated law of
// valves/pentode_tab.h.
//
// Why: the power amplifier evaluates both valves at every Newton iteration,
// at the same electrode voltages' shape and with the same constants. Side by
// side, one square root, one division and every product of the law serve
// both, and the law's branches (screen and plate below their clamps, a valve
// cut off) become selects, which cost the same whichever way a valve swings.
// The table lookups stay lane by lane. Each lane does the scalar law's
// operations in the scalar law's order, so the results are the same to the
// bit (tested); a valve outside the tables (a knee argument above 35, a
// screen at 2 kV or more) sends both through the scalar law.
#include "dk/simd.h"
#include "valves/pentode_tab.h"

namespace b15 {

// The Jacobians of the pair: PAIR_JACOBIAN doubles, entry by entry, each as
// a pair (valve a, valve b). Row 0 (the control grid's current) depends on
// the grid voltage alone: only its first entry is kept.
enum PairEntry {
    PAIR_GG = 0,  // d i0 / d v0
    PAIR_S0 = 2,  // d i1 / d v0, v1, v2 (screen)
    PAIR_S1 = 4,
    PAIR_S2 = 6,
    PAIR_P0 = 8,  // d i2 / d v0, v1, v2 (plate)
    PAIR_P1 = 10,
    PAIR_P2 = 12,
    PAIR_JACOBIAN = 14
};

namespace pair_detail {

using dk::V2;
using M2 = decltype(V2{} > V2{});  // lane masks of V2 comparisons

inline V2 pick(M2 m, V2 a, V2 b) { return m ? a : b; }

// Both lanes through the scalar law (the rare case of a valve outside the tables).
inline void scalarPair(const PentodeD& d, const PentodeTab& t, const double* va, const double* vb, V2 scale,
                       double* ia, double* ib, double* J) {
    double Ja[9], Jb[9];
    pentodeTab(d, t, va, ia, Ja);
    pentodeTab(d, t, vb, ib, Jb);
    for (int k = 1; k < 3; ++k) {
        ia[k] *= scale[0];
        ib[k] *= scale[1];
    }
    dk::storeV2(J + PAIR_GG, V2{Ja[0], Jb[0]});
    for (int e = 3; e < 9; ++e) dk::storeV2(J + PAIR_S0 + 2 * (e - 3), V2{Ja[e], Jb[e]} * scale);
}

}  // namespace pair_detail

// Currents ia[3], ib[3] and the Jacobians J (PAIR_JACOBIAN doubles) of
// valves a and b at electrode voltages va[3], vb[3] (ports as in
// valves/pentode.h); each valve's screen and plate currents and their rows
// are multiplied by its lane of scale.
// Always inlined, so that a caller compiled for another processor compiles
// it for that processor too.
[[gnu::always_inline]] inline void pentodePair(const PentodeD& d, const PentodeTab& t, const double* va,
                                               const double* vb, dk::V2 scale, double* ia, double* ib, double* J) {
    using dk::V2;
    using pair_detail::M2;
    using pair_detail::pick;
    const V2 zero = dk::splat(0.0), one = dk::splat(1.0);
    const V2 v0 = {va[0], vb[0]}, v1 = {va[1], vb[1]}, v2 = {va[2], vb[2]};

    // Space-charge argument (spaceChargeArg).
    const M2 screenLive = v1 > one;
    const V2 e2 = pick(screenLive, v1, one);
    const V2 root = {std::sqrt(e2[0] * e2[0] + d.kvb), std::sqrt(e2[1] * e2[1] + d.kvb)};
    const V2 rInv = one / root;
    const V2 a = d.kp * (1.0 / d.mu + v0 * rInv);
    const M2 live = a >= PENTODE_CUTOFF;
    for (int k = 0; k < 2; ++k)
        if (live[k] && !(a[k] <= 35.0 && e2[k] < 2048.0)) {
            pair_detail::scalarPair(d, t, va, vb, scale, ia, ib, J);
            return;
        }

    // Lane by lane: the tables.
    double tk[2], dtk[2], gk[2], dgk[2], igk[2], digk[2];
    for (int k = 0; k < 2; ++k) {
        Tab1::lookup(t.softplusPow.seg.data(), PENTODE_TAB_X0, TAB_PER_UNIT, PENTODE_TAB_LEN,
                     live[k] ? a[k] : PENTODE_CUTOFF, tk[k], dtk[k]);
        screenPow(t, e2[k], gk[k], dgk[k]);
        gridCurrent(v0[k], igk[k], digk[k]);
    }
    const V2 T = {tk[0], tk[1]}, dT = {dtk[0], dtk[1]}, g = {gk[0], gk[1]}, dg = {dgk[0], dgk[1]};
    const V2 ig = {igk[0], igk[1]}, dig = {digk[0], digk[1]};
    const V2 gdT = g * dT * d.kp;
    const V2 P = g * T;
    const V2 P0 = gdT * rInv;
    const V2 P1 = pick(screenLive, dg * T - gdT * v0 * e2 * (rInv * rInv * rInv), zero);

    // Knee (pentodeSplit).
    const M2 plateLive = v2 > zero;
    const V2 Vp = pick(plateLive, v2, zero);
    const V2 Fk = one / (1.0 + Vp * d.kn);
    const V2 dF = pick(plateLive, -d.kn * Fk * Fk, zero);

    // Secondary term.
    V2 S = zero, dS0 = zero, dS1 = zero, dS2 = zero;
    if (d.sA != 0.0) {
        const V2 z = d.sK * (e2 * (1.0 / d.sD) - d.sG * v0 - d.sV - Vp);
        double p[2], m[2];
        for (int k = 0; k < 2; ++k) secondaryTab(t, z[k], p[k], m[k]);
        const V2 onePlusQ = {p[0], p[1]}, oneMinusQ2 = {m[0], m[1]};
        S = d.sA * Vp * onePlusQ;
        const V2 M = d.sA * Vp * oneMinusQ2 * d.sK;
        dS0 = -M * d.sG;
        dS1 = pick(screenLive, M * (1.0 / d.sD), zero);
        dS2 = pick(plateLive, d.sA * onePlusQ - M, zero);
    }

    // Screen and plate currents and their rows; a valve cut off draws grid
    // current only.
    const double kg1Inv = 1.0 / d.kg1, kg2Inv = 1.0 / d.kg2;
    const V2 Qs = (1.0 + d.bS * Fk + S) * kg2Inv;
    const double R = kg1Inv - kg2Inv;
    const V2 Qp = Vp * (d.aP * kg1Inv) + (1.0 - Fk) * R - S * kg2Inv;
    const V2 Pg2 = P * kg2Inv;
    const V2 U = pick(plateLive, dk::splat(d.aP * kg1Inv), zero);
    const V2 i1 = pick(live, d.mS * P * Qs, zero) * scale;
    const V2 i2 = pick(live, d.mP * P * Qp, zero) * scale;
    dk::storeV2(J + PAIR_S0, pick(live, d.mS * (dS0 * Pg2 + P0 * Qs), zero) * scale);
    dk::storeV2(J + PAIR_S1, pick(live, d.mS * (dS1 * Pg2 + Qs * P1), zero) * scale);
    dk::storeV2(J + PAIR_S2, pick(live, d.mS * Pg2 * (d.bS * dF + dS2), zero) * scale);
    dk::storeV2(J + PAIR_P0, pick(live, d.mP * (P0 * Qp - dS0 * Pg2), zero) * scale);
    dk::storeV2(J + PAIR_P1, pick(live, d.mP * (P1 * Qp - dS1 * Pg2), zero) * scale);
    dk::storeV2(J + PAIR_P2, pick(live, d.mP * P * (U - R * dF - dS2 * kg2Inv), zero) * scale);
    const V2 i0 = d.mG * ig;
    dk::storeV2(J + PAIR_GG, d.mG * dig);
    ia[0] = i0[0];
    ib[0] = i0[1];
    ia[1] = i1[0];
    ib[1] = i1[1];
    ia[2] = i2[0];
    ib[2] = i2[1];
}

}  // namespace b15
