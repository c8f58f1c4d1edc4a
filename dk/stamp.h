#pragma once
// Stamping elements into a nodal matrix, for every netlist of the plug-in.
//
// The matrices are row-major with leading dimension ld, one row and column
// per node, and ground has none: a stamp skips every entry that names row
// -1. The preamp's section and linear netlists number their nodes that way
// already (from 0, ground -1); a dk::Net numbers them from 1 with ground 0,
// and nodeRow is the one place that converts.
namespace dk {

// Row of a dk::Net node index in its nodal matrix (ground 0 gives -1).
constexpr int nodeRow(int node) { return node - 1; }

// A two-terminal admittance y between rows a and b: +y on both diagonal
// entries, -y on the two between them.
template <class T>
inline void stamp(T* G, int ld, int a, int b, T y) {
    if (a >= 0) G[a * ld + a] += y;
    if (b >= 0) G[b * ld + b] += y;
    if (a >= 0 && b >= 0) {
        G[a * ld + b] -= y;
        G[b * ld + a] -= y;
    }
}

// A controlled current y (v(cp) - v(cn)) flowing from row a through the
// source to row b: +y at (a, cp), -y at (a, cn), -y at (b, cp), +y at (b, cn).
// A transconductance and the mutual terms of coupled windings stamp so.
template <class T>
inline void stampControlled(T* G, int ld, int a, int b, int cp, int cn, T y) {
    if (a >= 0 && cp >= 0) G[a * ld + cp] += y;
    if (a >= 0 && cn >= 0) G[a * ld + cn] -= y;
    if (b >= 0 && cp >= 0) G[b * ld + cp] -= y;
    if (b >= 0 && cn >= 0) G[b * ld + cn] += y;
}

}  // namespace dk
