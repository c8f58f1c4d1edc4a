#pragma once
// The device equations of the preamp's three kinds of section, each a small
// record the section's Newton iteration calls directly: the input network
// (one grid current), a gain stage (a plate current and the next valve's
// grid current) and the output section (V102B, the cathode follower V103A
// with its grid current, V103B with its grid current).
//
// Why records with the plate law as a type: the iteration runs a few times
// per valve per oversampled sample, and a law picked per call (the valve's
// kind read and branched on, its constants reloaded, the laws behind a call)
// cost as much as the arithmetic. The solve picks the law of each valve once
// (preamp/amp_solve.cpp) and the iteration is compiled for that pick; every
// law computes exactly what Tube::tube computes for an unblended valve.
//
// evaluate fills the residual F = x - i(v) from the probe voltages v and the
// unknown currents x and keeps the laws' slopes; jacobian assembles
// J = I - (d i / d v) K from those slopes, row-major.
#include "valves/tube.h"

namespace vex {

// Plate current of a triode (A) and its slopes by Vgk and Vpk (S).
struct PlateI {
    double i, gm, gp;
};

// The Dempwolf law of a valve, with the reciprocal of mu and the table the
// bank took for it.
struct DempwolfLaw {
    const Tube* t;
    explicit DempwolfLaw(const Tube& tube) : t(&tube) {}
    [[gnu::always_inline]] PlateI operator()(double vgk, double vpk) const {
        double out[3];
        b15::dempwolfWith(t->td, t->muInv, t->phi, vgk, vpk, out);
        return {out[0], out[1], out[2]};
    }
};

// A law read through the valve's record at each call: Koren's, or
// whatever law the valve has, blended toward its partner (Tube::tube: the
// valves the operating-point search walks through, and the reference the
// fixed laws are tested against).
template <void (*Law)(const Tube&, double, double, double*)>
struct RecordLaw {
    const Tube* t;
    explicit RecordLaw(const Tube& tube) : t(&tube) {}
    [[gnu::always_inline]] PlateI operator()(double vgk, double vpk) const {
        double out[3];
        Law(*t, vgk, vpk, out);
        return {out[0], out[1], out[2]};
    }
};

inline void blendedLaw(const Tube& t, double vgk, double vpk, double out[3]) { t.tube(vgk, vpk, out); }

using KorenLaw = RecordLaw<koren>;
using TubeLaw = RecordLaw<blendedLaw>;

// Grid current of a valve (A) and its slope (S), with the valve's (possibly
// blended) scale.
struct GridI {
    double i, di;
};

[[gnu::always_inline]] inline GridI gridI(const b15::Tab1::Segment* table, double scale, double u) {
    double i, di;
    b15::gridCurrentWith(table, u, i, di);
    return {i * scale, di * scale};
}

// The 2 x 2 and 5 x 5 identities, read as data so that every row of a
// Jacobian is a plain loop the compiler vectorises.
inline constexpr double EYE2[4] = {1, 0, 0, 1};
inline constexpr double EYE5[25] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// Section 0: V101A's grid current into the input network. Probe g1.
struct InputLaws {
    static constexpr int N = 1, SLOPES = 1;
    const b15::Tab1::Segment* grid;  // the grid law's table
    double gridScale;                // V101's
    double vk;         // V101A's cathode, the sample before

    [[gnu::always_inline]] void evaluate(const double* v, const double* x, double* F, double* slope) const {
        const GridI g = gridI(grid, gridScale, v[0] - vk);
        F[0] = x[0] - g.i;
        slope[0] = g.di;
    }
    [[gnu::always_inline]] static void jacobian(const double* slope, const double* K, double* J) {
        J[0] = 1.0 - slope[0] * K[0];
    }
};

// Sections 1..3: the stage's plate current and the next valve's grid
// current. Probes: plate, cathode, next grid.
template <class Plate>
struct StageLaws {
    static constexpr int N = 2, SLOPES = 3;
    Plate plate;
    const b15::Tab1::Segment* grid;
    double gridScale;  // the next valve's
    double vGrid;      // this stage's grid, from the section before
    double vk;         // the next valve's cathode, the sample before

    [[gnu::always_inline]] void evaluate(const double* v, const double* x, double* F, double* slope) const {
        const PlateI p = plate(vGrid - v[1], v[0] - v[1]);
        const GridI g = gridI(grid, gridScale, v[2] - vk);
        F[0] = x[0] - p.i;
        F[1] = x[1] - g.i;
        slope[0] = p.gm, slope[1] = p.gp, slope[2] = g.di;
    }
    [[gnu::always_inline]] static void jacobian(const double* slope, const double* K, double* J) {
        const double gm = slope[0], gp = slope[1], dg = slope[2];  // K: rows of two
        for (int j = 0; j < 2; ++j) J[j] = EYE2[j] - (gp * K[j] + (-gm - gp) * K[2 + j]);
        for (int j = 0; j < 2; ++j) J[2 + j] = EYE2[2 + j] - dg * K[4 + j];
    }
};

// Section 4: V102B (Plate102), the cathode follower V103A and V103B (both
// Plate103) with their grid currents. Probes p4 k4 k5 g6 p6 k6 W3.
template <class Plate102, class Plate103>
struct OutputLaws {
    static constexpr int N = 5, SLOPES = 8;
    Plate102 b;
    Plate103 f;
    const b15::Tab1::Segment* grid;
    double gridScale;  // V103's
    double vGrid;      // V102B's grid
    double supply;     // V103A's plate

    [[gnu::always_inline]] void evaluate(const double* v, const double* x, double* F, double* slope) const {
        const PlateI pB = b(vGrid - v[1], v[0] - v[1]);     // V102B
        const PlateI pF = f(v[0] - v[2], supply - v[2]);    // V103A
        const GridI gF = gridI(grid, gridScale, v[0] - v[2]);
        const PlateI pT = f(v[3] - v[5], v[4] - v[5]);      // V103B
        const GridI gT = gridI(grid, gridScale, v[3] - v[5]);
        F[0] = x[0] - pB.i;
        F[1] = x[1] - pF.i;
        F[2] = x[2] - gF.i;
        F[3] = x[3] - pT.i;
        F[4] = x[4] - gT.i;
        slope[0] = pB.gm, slope[1] = pB.gp;
        slope[2] = pF.gm, slope[3] = pF.gp, slope[4] = gF.di;
        slope[5] = pT.gm, slope[6] = pT.gp, slope[7] = gT.di;
    }
    [[gnu::always_inline]] static void jacobian(const double* slope, const double* K, double* J) {
        const double gm1 = slope[0], gp1 = slope[1], gm2 = slope[2], gp2 = slope[3];
        const double gm3 = slope[5], gp3 = slope[6];
        const double dF = slope[4], dT = slope[7];  // K: rows of five
        for (int j = 0; j < 5; ++j) J[j] = EYE5[j] - (gp1 * K[j] + (-gm1 - gp1) * K[5 + j]);
        for (int j = 0; j < 5; ++j) J[5 + j] = EYE5[5 + j] - (gm2 * K[j] + (-gm2 - gp2) * K[10 + j]);
        for (int j = 0; j < 5; ++j) J[10 + j] = EYE5[10 + j] - dF * (K[j] - K[10 + j]);
        for (int j = 0; j < 5; ++j)
            J[15 + j] = EYE5[15 + j] - (gm3 * K[15 + j] + gp3 * K[20 + j] + (-gm3 - gp3) * K[25 + j]);
        for (int j = 0; j < 5; ++j) J[20 + j] = EYE5[20 + j] - dT * (K[15 + j] - K[25 + j]);
    }
};

}  // namespace vex
