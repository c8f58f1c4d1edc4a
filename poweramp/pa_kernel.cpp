#include "poweramp/pa_kernel.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include "dk/dense.h"
#include "dk/multiversion.h"
#include "poweramp/pa_laws.h"
#include "valves/pentode_pair.h"

namespace tpa {
namespace {

using dk::V2;
using dk::V4;
using M4 = decltype(V4{} > V4{});  // lane masks of V4 comparisons

constexpr int N = SIGNAL_PORTS;
constexpr int CH = 3;  // four-row chunks of a 12-row column
constexpr int RC = 4;  // four-row chunks of a column of K over every port (the last lanes unused)

// The state's layout, in doubles.
constexpr int U_AT = 0;                               // U's columns, 12 rows each (zero from the diagonal down)
constexpr int L_AT = U_AT + N * 12;                   // L's columns (zero down to the diagonal)
constexpr int DINV_AT = L_AT + N * 12;                // reciprocals of U's diagonal (12)
constexpr int PIV_AT = DINV_AT + 12;                  // the row exchanged with row k at step k
constexpr int TRI_AT = PIV_AT + N;                    // triodes: d ig/d vg, d ip/d vg, d ip/d vp
constexpr int PENT_AT = TRI_AT + 6;                   // the pentode pair's (valves/pentode_pair.h)
constexpr int CORE_AT = PENT_AT + b15::PAIR_JACOBIAN; // the transformer core's d i/d v
static_assert(CORE_AT + 1 == KERNEL_STATE);

// The frame's arrays by name.
struct View {
    double* u;
    double* l;
    double* dinv;
    double* piv;
    double* tri;
    double* pent;
    double* core;
    const double* ka;
    const double* kt;
};
View viewOf(const SignalFrame& f) {
    double* s = f.state;
    return View{s + U_AT, s + L_AT, s + DINV_AT, s + PIV_AT, s + TRI_AT, s + PENT_AT, s + CORE_AT, f.ka, f.kt};
}
inline double* col(double* a, int c) { return a + 12 * c; }
inline const double* col(const double* a, int c) { return a + 12 * c; }

// Everything below is inlined into the versions at the end of the file, so
// that each is compiled for its processor; no four-double vector crosses a
// call (whose passing would differ between the versions' conventions). The
// arrays are read four doubles at a time without alignment: they live in
// the runner's vectors.
#define KERNEL_INLINE [[gnu::always_inline]] inline
// The fused version targets the vector and fused multiply-add instructions
// of the x86-64-v3 level by name (clang's multiversioning cannot name the
// level).
#define FMA_TARGET "avx2,fma"
#pragma GCC diagnostic ignored "-Wpsabi"

KERNEL_INLINE V4 ld(const double* p) { return *reinterpret_cast<const dk::V4u*>(p); }
KERNEL_INLINE void st(double* p, const V4& x) { *reinterpret_cast<dk::V4u*>(p) = x; }

// Lanes of chunk q holding rows lo <= row < hi (all ones), the rest zero
// (constants wherever q, lo and hi are).
KERNEL_INLINE M4 rows(int q, int lo, int hi) {
    const M4 row = M4{0, 1, 2, 3} + 4 * q;
    return (row >= lo) & (row < hi);
}
// |x| in the lanes of chunk q that hold rows lo <= row < hi, zero in the others.
KERNEL_INLINE M4 magnitude(int q, int lo, int hi) {
    return rows(q, lo, hi) & ~(M4{} + std::numeric_limits<long long>::min());
}
KERNEL_INLINE V4 keep(const V4& x, const M4& m) { return reinterpret_cast<V4>(reinterpret_cast<M4>(x) & m); }

// ---------------------------------------------------------------------------
// Device laws

KERNEL_INLINE void evaluateDevices(const View& w, const dk::Dev* devs, const double* v, double* i) {
    triodeLaw(v, i, w.tri[0], w.tri[1], w.tri[2]);
    triodeLaw(v + 2, i + 2, w.tri[3], w.tri[4], w.tri[5]);
    b15::pentodePair(DEL34, tabEL34(), v + 4, v + 7, V2{devs[2].scale, devs[3].scale}, i + 4, i + 7, w.pent);
    coreLaw(OT_SAT, devs[4], v[10], i[10], *w.core);
}

// i += J step over each device's own ports (the currents along their
// tangents), summed from 0 in the device's column order as the runner does.
KERNEL_INLINE void tangentCurrents(const View& w, const double* s, double* i) {
    for (int t = 0; t < 2; ++t) {
        const double* j = w.tri + 3 * t;
        const double* sd = s + 2 * t;
        i[2 * t] += (0.0 + j[0] * sd[0]) + 0.0 * sd[1];
        i[2 * t + 1] += (0.0 + j[1] * sd[0]) + j[2] * sd[1];
    }
    const double* p = w.pent;
    for (int k = 0; k < 2; ++k) {
        const double* sp = s + 4 + 3 * k;
        double* ip = i + 4 + 3 * k;
        ip[0] += ((0.0 + p[b15::PAIR_GG + k] * sp[0]) + 0.0 * sp[1]) + 0.0 * sp[2];
        ip[1] += ((0.0 + p[b15::PAIR_S0 + k] * sp[0]) + p[b15::PAIR_S1 + k] * sp[1]) + p[b15::PAIR_S2 + k] * sp[2];
        ip[2] += ((0.0 + p[b15::PAIR_P0 + k] * sp[0]) + p[b15::PAIR_P1 + k] * sp[1]) + p[b15::PAIR_P2 + k] * sp[2];
    }
    i[10] += 0.0 + *w.core * s[10];
}

// ---------------------------------------------------------------------------
// Newton matrix I - K J, column by column: column c is e_c minus the columns
// of K on c's device's ports weighted by J's column c, its structural zeros
// (a grid current's dependence on the other electrodes) skipped.

// The identity's column c in chunk q: (0 - s) + 1 is exactly 1 - s, and
// (0 - s) + 0 is 0 - s.
KERNEL_INLINE V4 eye(int q, int c) { return keep(V4{1.0, 1.0, 1.0, 1.0}, rows(q, c, c + 1)); }

KERNEL_INLINE void column(const View& w, int c, int k0, double j0) {
    for (int q = 0; q < CH; ++q) st(col(w.u, c) + 4 * q, (0.0 - ld(col(w.ka, k0) + 4 * q) * j0) + eye(q, c));
}
KERNEL_INLINE void column(const View& w, int c, int k0, double j0, int k1, double j1) {
    for (int q = 0; q < CH; ++q)
        st(col(w.u, c) + 4 * q,
           (0.0 - (ld(col(w.ka, k0) + 4 * q) * j0 + ld(col(w.ka, k1) + 4 * q) * j1)) + eye(q, c));
}
KERNEL_INLINE void column(const View& w, int c, int k0, double j0, int k1, double j1, int k2, double j2) {
    for (int q = 0; q < CH; ++q)
        st(col(w.u, c) + 4 * q, (0.0 - ((ld(col(w.ka, k0) + 4 * q) * j0 + ld(col(w.ka, k1) + 4 * q) * j1) +
                                        ld(col(w.ka, k2) + 4 * q) * j2)) +
                                    eye(q, c));
}

KERNEL_INLINE void buildMatrix(const View& w) {
    for (int t = 0; t < 2; ++t) {
        const int g = 2 * t, p = g + 1;
        const double* j = w.tri + 3 * t;
        column(w, g, g, j[0], p, j[1]);
        column(w, p, p, j[2]);
    }
    const double* J = w.pent;
    for (int k = 0; k < 2; ++k) {
        const int g = 4 + 3 * k, s = g + 1, a = g + 2;
        column(w, g, g, J[b15::PAIR_GG + k], s, J[b15::PAIR_S0 + k], a, J[b15::PAIR_P0 + k]);
        column(w, s, s, J[b15::PAIR_S1 + k], a, J[b15::PAIR_P1 + k]);
        column(w, a, s, J[b15::PAIR_S2 + k], a, J[b15::PAIR_P2 + k]);
    }
    column(w, 10, 10, *w.core);
}

// ---------------------------------------------------------------------------
// LU factorisation with partial pivoting, column-major, step K with its
// compile-time K: the pivot is the first of the largest magnitudes in column
// K, rows are exchanged across L's and A's columns (only when the pivot
// moved: in this circuit's matrix it rarely does), the multipliers form L's
// column K (zero down to the diagonal, so that updates and the forward solve
// run over whole chunks), the columns right of K take their rank-one update
// from the first chunk holding a row below K, and column K, cleared from the
// diagonal down, becomes U's. Entry by entry the arithmetic of
// dk::luFixed: a_rj - (a_rK / a_KK) a_Kj with the reciprocal of the pivot.

// The pivot row of step K: the largest magnitude of column a from row K down
// (found chunk by chunk), then the first row that has it. NaN entries never
// win; a NaN on the diagonal fails the step, as in dk::luFixed.
template <int K>
KERNEL_INLINE int pivotRow(const double* a, double& best) {
    constexpr int q0 = K / 4;
    V4 m = keep(ld(a + 4 * q0), magnitude(q0, K, N));
    for (int q = q0 + 1; q < CH; ++q) {
        const V4 x = keep(ld(a + 4 * q), magnitude(q, K, N));
        m = x > m ? x : m;
    }
    const double m01 = m[1] > m[0] ? m[1] : m[0], m23 = m[3] > m[2] ? m[3] : m[2];
    best = m23 > m01 ? m23 : m01;
    if (a[K] != a[K]) best = a[K];
    int p = K;
    while (p < N - 1 && !(std::fabs(a[p]) == best)) ++p;
    return p;
}

template <int K>
KERNEL_INLINE bool factorStep(const View& w) {
    double* a = col(w.u, K);
    double best;
    const int p = pivotRow<K>(a, best);
    if (!(best >= dk::kSingular)) return false;
    w.piv[K] = p;
    if (p != K) {
        for (int j = 0; j < K; ++j) std::swap(col(w.l, j)[K], col(w.l, j)[p]);
        for (int j = K; j < N; ++j) std::swap(col(w.u, j)[K], col(w.u, j)[p]);
    }
    const double inv = 1.0 / a[K];
    w.dinv[K] = inv;
    constexpr int q0 = (K + 1) / 4;
    V4 l[CH];
    for (int q = q0; q < CH; ++q) {
        l[q] = keep(ld(a + 4 * q) * inv, rows(q, K + 1, N));
        st(col(w.l, K) + 4 * q, l[q]);
    }
    for (int q = 0; q < q0; ++q) st(col(w.l, K) + 4 * q, V4{});
    for (int j = K + 1; j < N; ++j) {
        const double akj = col(w.u, j)[K];
        for (int q = q0; q < CH; ++q) st(col(w.u, j) + 4 * q, ld(col(w.u, j) + 4 * q) - l[q] * akj);
    }
    for (int q = K / 4; q < CH; ++q) st(a + 4 * q, keep(ld(a + 4 * q), rows(q, 0, K)));
    return true;
}

template <int... K>
KERNEL_INLINE bool factorSteps(const View& w, std::integer_sequence<int, K...>) {
    return (factorStep<K>(w) && ...);
}

// Solves (I - K J) x = b with the factorisation; b, x: 12 entries (the
// last of x zero).
// Forward with L's columns, then back with U's, the sums of U's rows
// accumulated column by column as dk::lusFixed does.
KERNEL_INLINE void solveFactored(const double* u, const double* l, const double* dinv, const double* piv, double* b,
                                 double* x) {
    // Exchanges only where a pivot moved (rarely here): an exchange stores
    // single entries, which the chunks' loads below then cannot take
    // straight from the store buffer.
    for (int k = 0; k < N; ++k) {
        const int p = static_cast<int>(piv[k]);
        if (p != k) std::swap(b[k], b[p]);
    }
    V4 B[CH];
    for (int q = 0; q < CH; ++q) B[q] = ld(b + 4 * q);
#pragma GCC unroll 16
    for (int k = 0; k < N - 1; ++k) {
        const double bk = B[k / 4][k % 4];
        for (int q = (k + 1) / 4; q < CH; ++q) B[q] -= ld(col(l, k) + 4 * q) * bk;
    }
    V4 S[CH] = {}, X[CH] = {};
#pragma GCC unroll 16
    for (int k = N - 1; k >= 0; --k) {
        const double xk = (B[k / 4][k % 4] - S[k / 4][k % 4]) * dinv[k];
        X[k / 4][k % 4] = xk;
        for (int q = 0; q <= (k - 1) / 4 && k > 0; ++q) S[q] += ld(col(u, k) + 4 * q) * xk;
    }
    for (int q = 0; q < CH; ++q) st(x + 4 * q, X[q]);
}

// ---------------------------------------------------------------------------
// The Newton iteration on the group's ports, with v, i and r held in the
// kernel's own aligned storage for the call.

struct Iterate {
    alignas(32) double v[12];
    alignas(32) double i[12];
    alignas(32) double r[16];
    alignas(32) double F[12];
    alignas(32) double dv[12];
    alignas(32) double vSave[12];
};

// F = v - r over the group; the largest |F| (NaN when any entry is NaN).
KERNEL_INLINE double residual(Iterate& it) {
    V4 m = {};
    M4 nan = {};
    for (int q = 0; q < CH; ++q) {
        const V4 f = ld(it.v + 4 * q) - ld(it.r + 4 * q);
        st(it.F + 4 * q, f);
        const V4 af = keep(f, magnitude(q, 0, N));
        m = af > m ? af : m;
        nan |= af != af;
    }
    double res = m[0];
    for (int j = 1; j < 4; ++j) res = m[j] > res ? m[j] : res;
    return (nan[0] | nan[1] | nan[2] | nan[3]) ? std::numeric_limits<double>::quiet_NaN() : res;
}

// The largest |d[k]| over the group.
KERNEL_INLINE double maxAbs(const double* d) {
    double m = 0.0;
    for (int k = 0; k < N; ++k) {
        const double a = std::fabs(d[k]);
        if (a > m) m = a;
    }
    return m;
}

// r += K (i - iOld) over every port: one column of K per group port, in
// port order (lanes beyond the circuit's ports are scratch).
KERNEL_INLINE void addCurrents(const View& w, Iterate& it, const double* iOld) {
    V4 R[RC];
    for (int q = 0; q < RC; ++q) R[q] = ld(it.r + 4 * q);
    for (int c = 0; c < N; ++c) {
        const double di = it.i[c] - iOld[c];
        for (int q = 0; q < RC; ++q) R[q] += di * ld(w.kt + CIRCUIT_PORTS * c + 4 * q);
    }
    for (int q = 0; q < RC; ++q) st(it.r + 4 * q, R[q]);
}

// The laws, compiled once for each version and called, not inlined: the
// Newton iteration evaluates in two places, and two copies of the laws in
// the solve would double its code (the routine must stay small enough for
// the instruction cache beside the rest of the amp).
[[gnu::noinline]] void lawsBaseline(const View& w, const dk::Dev* devs, const double* v, double* i) {
    evaluateDevices(w, devs, v, i);
}
#if VEX_AVX_VERSIONS
[[gnu::noinline, gnu::target(FMA_TARGET)]] void lawsV3(const View& w, const dk::Dev* devs,
                                                                     const double* v, double* i) {
    evaluateDevices(w, devs, v, i);
}
#endif
template <KernelIsa Isa>
KERNEL_INLINE void laws(const View& w, const dk::Dev* devs, const double* v, double* i) {
#if VEX_AVX_VERSIONS
    if constexpr (Isa == KernelIsa::v3) {
        lawsV3(w, devs, v, i);
        return;
    }
#endif
    lawsBaseline(w, devs, v, i);
}

template <KernelIsa Isa>
KERNEL_INLINE void evaluateGroup(const View& w, const dk::Dev* devs, Iterate& it) {
    alignas(32) double iOld[12];
    std::memcpy(iOld, it.i, sizeof iOld);
    laws<Isa>(w, devs, it.v, it.i);
    addCurrents(w, it, iOld);
}

KERNEL_INLINE void tangentGroup(const View& w, Iterate& it, const double* step) {
    alignas(32) double iOld[12];
    std::memcpy(iOld, it.i, sizeof iOld);
    tangentCurrents(w, step, it.i);
    addCurrents(w, it, iOld);
}

KERNEL_INLINE bool factorise(const View& w) {
    buildMatrix(w);
    return factorSteps(w, std::make_integer_sequence<int, N>{});
}

// The step dv at lengths 1, 1/2, 1/4, ... while longer than cut: the first
// that brings the residual below res is kept (Runner::widenedStep).
template <KernelIsa Isa>
KERNEL_INLINE bool widenedStep(const View& w, const dk::Dev* devs, Iterate& it, double cut, double res) {
    std::memcpy(it.vSave, it.v, sizeof it.v);
    for (double t = 1.0; t > cut; t *= 0.5) {
        for (int q = 0; q < CH; ++q) st(it.v + 4 * q, ld(it.vSave + 4 * q) + t * ld(it.dv + 4 * q));
        evaluateGroup<Isa>(w, devs, it);
        if (residual(it) < res) return true;
    }
    std::memcpy(it.v, it.vSave, sizeof it.v);
    return false;
}

// The step cut to length s dv, then halved up to five times until the
// residual falls below res; the last length is kept when none does
// (Runner::lineSearch).
template <KernelIsa Isa>
KERNEL_INLINE void cutStep(const View& w, const dk::Dev* devs, Iterate& it, double s, double res) {
    std::memcpy(it.vSave, it.v, sizeof it.v);
    double t = 1.0;
    for (int trial = 0; trial < 6; ++trial, t *= 0.5) {
        for (int q = 0; q < CH; ++q) st(it.v + 4 * q, ld(it.vSave + 4 * q) + s * t * ld(it.dv + 4 * q));
        evaluateGroup<Isa>(w, devs, it);
        if (residual(it) < res) return;
    }
}

template <KernelIsa Isa>
KERNEL_INLINE double newton(const View& w, SignalFrame& f, const KernelLimits& lim, Iterate& it, KernelCounts& n) {
    double result = 0.0;
    bool prevReused = false;
    double prevRes = 0.0;
    for (int pass = 0;;) {
        const double res = residual(it);
        if (pass == 0) result = res;
        if (res >= 1e30) {
            ++n.fails;
            f.valid = false;
            return res;
        }
        if (res < lim.tol) return result;
        if (prevReused && !(res <= lim.contract * prevRes)) f.valid = false;
        prevRes = res;
        if (f.valid) {
            ++n.nReuse;
            prevReused = true;
        } else {
            f.held = factorise(w);
            if (!f.held) {
                ++n.fails;
                return result;
            }
            f.valid = true;
            ++n.nFactor;
            prevReused = false;
        }
        alignas(32) double b[12];
        for (int q = 0; q < CH; ++q) st(b + 4 * q, -ld(it.F + 4 * q));
        solveFactored(w.u, w.l, w.dinv, w.piv, b, it.dv);
        const double m = maxAbs(it.dv);
        const double s = m > lim.maxStep ? lim.maxStep / m : 1.0;
        if (s < 1.0 && lim.widenSteps) {
            if (!widenedStep<Isa>(w, f.devs, it, s, res)) cutStep<Isa>(w, f.devs, it, s, res);
            ++n.iters;
            if (++pass >= lim.maxIter) return result;
            continue;
        }
        for (int q = 0; q < CH; ++q) st(it.v + 4 * q, ld(it.v + 4 * q) + s * ld(it.dv + 4 * q));
        ++n.iters;
        if (m < lim.stepTol && s == 1.0) {
            tangentGroup(w, it, it.dv);
            return result;
        }
        evaluateGroup<Isa>(w, f.devs, it);
        if (++pass >= lim.maxIter) return result;
    }
}

// v, i and r in the kernel's own storage for the call (the lanes beyond the
// group's and the circuit's ports are scratch).
template <KernelIsa Isa>
KERNEL_INLINE double solveBody(SignalFrame& f, const KernelLimits& lim, KernelCounts& n) {
    const View w = viewOf(f);
    Iterate it;
    it.v[N] = 0.0;
    for (int k = CIRCUIT_PORTS; k < 16; ++k) it.r[k] = 0.0;
    std::memcpy(it.v, f.v, N * sizeof(double));
    std::memcpy(it.i, f.i, N * sizeof(double));
    std::memcpy(it.r, f.r, CIRCUIT_PORTS * sizeof(double));
    const double result = newton<Isa>(w, f, lim, it, n);
    std::memcpy(f.v, it.v, N * sizeof(double));
    std::memcpy(f.i, it.i, N * sizeof(double));
    std::memcpy(f.r, it.r, CIRCUIT_PORTS * sizeof(double));
    return result;
}

KERNEL_INLINE void applyBody(const double* state, double* d) {
    alignas(32) double b[12] = {}, x[12];
    std::memcpy(b, d, N * sizeof(double));
    solveFactored(state + U_AT, state + L_AT, state + DINV_AT, state + PIV_AT, b, x);
    std::memcpy(d, x, N * sizeof(double));
}

template <KernelIsa Isa>
KERNEL_INLINE void evaluateBody(SignalFrame& f) { laws<Isa>(viewOf(f), f.devs, f.v, f.i); }

// ---------------------------------------------------------------------------
// The rectifier group: ports A = SIGNAL_PORTS and B = A + 1.

constexpr int RA = SIGNAL_PORTS, RB = RA + 1;

// r += K (i - iOld) over the circuit's ports for the diodes' currents.
KERNEL_INLINE void addDiodeCurrents(const RectifierFrame& f, double da, double db) {
    const double* ka = f.kt + CIRCUIT_PORTS * RA;
    const double* kb = f.kt + CIRCUIT_PORTS * RB;
    for (int q = 0; q < CH; ++q) st(f.r + 4 * q, (ld(f.r + 4 * q) + da * ld(ka + 4 * q)) + db * ld(kb + 4 * q));
    f.r[12] = (f.r[12] + da * ka[12]) + db * kb[12];
}

KERNEL_INLINE void evaluateDiodes(RectifierFrame& f) {
    const double ia = f.i[RA], ib = f.i[RB];
    diodeLaw(tabSoftplus(), f.v[RA], f.i[RA], f.J[16 * RA]);
    diodeLaw(tabSoftplus(), f.v[RB], f.i[RB], f.J[16 * RB]);
    addDiodeCurrents(f, f.i[RA] - ia, f.i[RB] - ib);
}

// The largest |v - r| of the two ports (NaN when either is NaN); F receives v - r.
KERNEL_INLINE double diodeResidual(const RectifierFrame& f, double F[2]) {
    F[0] = f.v[RA] - f.r[RA];
    F[1] = f.v[RB] - f.r[RB];
    const double a = std::fabs(F[0]), b = std::fabs(F[1]);
    if (a != a || b != b) return std::numeric_limits<double>::quiet_NaN();
    const double m = a > 0.0 ? a : 0.0;
    return b > m ? b : m;
}

// The Newton step of the two ports, dk::luFixed<2> and dk::lusFixed<2>
// written out: A = I - K J, partial pivoting, the reciprocals of the
// pivots. False when a pivot is below 1e-300 (or NaN).
KERNEL_INLINE bool diodeStep(const RectifierFrame& f, const double F[2], double dv[2]) {
    const double ja = f.J[16 * RA], jb = f.J[16 * RB];
    const double* ka = f.kt + CIRCUIT_PORTS * RA;
    const double* kb = f.kt + CIRCUIT_PORTS * RB;
    double a[2][2] = {{(0.0 - (0.0 + ka[RA] * ja)) + 1.0, 0.0 - (0.0 + kb[RA] * jb)},
                      {0.0 - (0.0 + ka[RB] * ja), (0.0 - (0.0 + kb[RB] * jb)) + 1.0}};
    double b[2] = {-F[0], -F[1]};
    const bool swap = std::fabs(a[1][0]) > std::fabs(a[0][0]);
    const double best = swap ? std::fabs(a[1][0]) : std::fabs(a[0][0]);
    if (!(best >= dk::kSingular)) return false;
    if (swap) {
        std::swap(a[0][0], a[1][0]);
        std::swap(a[0][1], a[1][1]);
        std::swap(b[0], b[1]);
    }
    const double inv0 = 1.0 / a[0][0];
    const double l = a[1][0] * inv0;
    if (l != 0.0) a[1][1] -= l * a[0][1];
    if (!(std::fabs(a[1][1]) >= dk::kSingular)) return false;
    const double inv1 = 1.0 / a[1][1];
    b[1] -= l * b[0];
    dv[1] = (b[1] - 0.0) * inv1;
    dv[0] = (b[0] - (0.0 + a[0][1] * dv[1])) * inv0;
    return true;
}

KERNEL_INLINE bool widenedDiodeStep(RectifierFrame& f, const double dv[2], double cut, double res) {
    const double sa = f.v[RA], sb = f.v[RB];
    double F[2];
    for (double t = 1.0; t > cut; t *= 0.5) {
        f.v[RA] = sa + t * dv[0];
        f.v[RB] = sb + t * dv[1];
        evaluateDiodes(f);
        if (diodeResidual(f, F) < res) return true;
    }
    f.v[RA] = sa;
    f.v[RB] = sb;
    return false;
}

// The step cut to length s dv, halved as cutStep does.
KERNEL_INLINE void cutDiodeStep(RectifierFrame& f, const double dv[2], double s, double res) {
    const double sa = f.v[RA], sb = f.v[RB];
    double F[2];
    double t = 1.0;
    for (int trial = 0; trial < 6; ++trial, t *= 0.5) {
        f.v[RA] = sa + s * t * dv[0];
        f.v[RB] = sb + s * t * dv[1];
        evaluateDiodes(f);
        if (diodeResidual(f, F) < res) return;
    }
}

KERNEL_INLINE double rectifierBody(RectifierFrame& f, const KernelLimits& lim, KernelCounts& n) {
    double result = 0.0;
    for (int pass = 0;;) {
        double F[2], dv[2];
        const double res = diodeResidual(f, F);
        if (pass == 0) result = res;
        if (res >= 1e30) {
            ++n.fails;
            return res;
        }
        if (res < lim.tol) return result;
        if (!diodeStep(f, F, dv)) {
            ++n.fails;
            return result;
        }
        ++n.iters;
        const double m0 = std::fabs(dv[0]) > 0.0 ? std::fabs(dv[0]) : 0.0;
        const double m = std::fabs(dv[1]) > m0 ? std::fabs(dv[1]) : m0;
        const double s = m > lim.maxStep ? lim.maxStep / m : 1.0;
        if (s < 1.0 && lim.widenSteps) {
            if (!widenedDiodeStep(f, dv, s, res)) cutDiodeStep(f, dv, s, res);
        } else {
            f.v[RA] += s * dv[0];
            f.v[RB] += s * dv[1];
            if (m < lim.stepTol && s == 1.0) {
                const double ia = f.i[RA], ib = f.i[RB];
                f.i[RA] += 0.0 + f.J[16 * RA] * dv[0];
                f.i[RB] += 0.0 + f.J[16 * RB] * dv[1];
                addDiodeCurrents(f, f.i[RA] - ia, f.i[RB] - ib);
                return result;
            }
            evaluateDiodes(f);
        }
        if (++pass >= lim.maxIter) return result;
    }
}

// ---------------------------------------------------------------------------
// The compiled versions, each with everything it calls inlined (flatten), the
// laws included, so that each is compiled for its processor throughout.


#define KERNEL_VERSION [[gnu::flatten]]
#define KERNEL_V3 [[gnu::flatten, gnu::target(FMA_TARGET)]]

KERNEL_VERSION double solveBaseline(SignalFrame& f, const KernelLimits& lim, KernelCounts& n) {
    return solveBody<KernelIsa::baseline>(f, lim, n);
}
KERNEL_VERSION void evaluateBaseline(SignalFrame& f) { evaluateBody<KernelIsa::baseline>(f); }
KERNEL_VERSION void applyBaseline(const double* state, double* d) { applyBody(state, d); }

KERNEL_VERSION double rectifiersBaseline(RectifierFrame& f, const KernelLimits& lim, KernelCounts& n) {
    return rectifierBody(f, lim, n);
}

#if VEX_AVX_VERSIONS
KERNEL_V3 double rectifiersV3(RectifierFrame& f, const KernelLimits& lim, KernelCounts& n) {
    return rectifierBody(f, lim, n);
}
KERNEL_V3 double solveV3(SignalFrame& f, const KernelLimits& lim, KernelCounts& n) {
    return solveBody<KernelIsa::v3>(f, lim, n);
}
KERNEL_V3 void evaluateV3(SignalFrame& f) { evaluateBody<KernelIsa::v3>(f); }
KERNEL_V3 void applyV3(const double* state, double* d) { applyBody(state, d); }
#endif

// The version picked when the library loads.
[[gnu::target("default")]] double solveBest(SignalFrame& f, const KernelLimits& lim, KernelCounts& n) {
    return solveBaseline(f, lim, n);
}
[[gnu::target("default")]] void evaluateBest(SignalFrame& f) { evaluateBaseline(f); }
[[gnu::target("default")]] void applyBest(const double* state, double* d) { applyBaseline(state, d); }
[[gnu::target("default")]] double rectifiersBest(RectifierFrame& f, const KernelLimits& lim, KernelCounts& n) {
    return rectifiersBaseline(f, lim, n);
}
#if VEX_AVX_VERSIONS
[[gnu::target(FMA_TARGET)]] double solveBest(SignalFrame& f, const KernelLimits& lim, KernelCounts& n) {
    return solveV3(f, lim, n);
}
[[gnu::target(FMA_TARGET)]] void evaluateBest(SignalFrame& f) { evaluateV3(f); }
[[gnu::target(FMA_TARGET)]] void applyBest(const double* state, double* d) { applyV3(state, d); }
[[gnu::target(FMA_TARGET)]] double rectifiersBest(RectifierFrame& f, const KernelLimits& lim, KernelCounts& n) {
    return rectifiersV3(f, lim, n);
}
#endif

}  // namespace

bool hasV3() {
#if VEX_AVX_VERSIONS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

void evaluateSignal(SignalFrame& f, KernelIsa isa) {
    switch (isa) {
        case KernelIsa::baseline: evaluateBaseline(f); return;
#if VEX_AVX_VERSIONS
        case KernelIsa::v3: evaluateV3(f); return;
#endif
        default: evaluateBest(f); return;
    }
}

double solveSignal(SignalFrame& f, const KernelLimits& lim, KernelCounts& n, KernelIsa isa) {
    switch (isa) {
        case KernelIsa::baseline: return solveBaseline(f, lim, n);
#if VEX_AVX_VERSIONS
        case KernelIsa::v3: return solveV3(f, lim, n);
#endif
        default: return solveBest(f, lim, n);
    }
}

double solveRectifiers(RectifierFrame& f, const KernelLimits& lim, KernelCounts& n, KernelIsa isa) {
    switch (isa) {
        case KernelIsa::baseline: return rectifiersBaseline(f, lim, n);
#if VEX_AVX_VERSIONS
        case KernelIsa::v3: return rectifiersV3(f, lim, n);
#endif
        default: return rectifiersBest(f, lim, n);
    }
}

void applyFactors(const double* state, double* d, KernelIsa isa) {
    switch (isa) {
        case KernelIsa::baseline: applyBaseline(state, d); return;
#if VEX_AVX_VERSIONS
        case KernelIsa::v3: applyV3(state, d); return;
#endif
        default: applyBest(state, d); return;
    }
}

namespace {

// The runner's Jacobian entries of the group, as (row, column) in its
// layout, in the order of the state from TRI_AT on; the rows' other
// entries are structural zeros.
struct Entry {
    int row, col;
};
constexpr Entry ENTRIES[] = {
    {0, 0}, {1, 0}, {1, 1},                                          // triode A
    {2, 0}, {3, 0}, {3, 1},                                          // triode B
    {4, 0}, {7, 0}, {5, 0}, {8, 0}, {5, 1}, {8, 1}, {5, 2}, {8, 2},  // the pentodes' pairs, PAIR_GG to PAIR_S2
    {6, 0}, {9, 0}, {6, 1}, {9, 1}, {6, 2}, {9, 2},                  // PAIR_P0 to PAIR_P2
    {10, 0},                                                         // core
};
static_assert(sizeof ENTRIES / sizeof ENTRIES[0] == KERNEL_STATE - TRI_AT);

}  // namespace

void readJacobian(double* state, const double* J, int stride) {
    double* s = state + TRI_AT;
#pragma GCC unroll 32
    for (const Entry& e : ENTRIES) *s++ = J[static_cast<std::size_t>(e.row) * stride + e.col];
}

void writeJacobian(const double* state, double* J, int stride) {
    for (int port : {0, 2}) J[static_cast<std::size_t>(port) * stride + 1] = 0.0;
    for (int port : {4, 7})
        for (int c : {1, 2}) J[static_cast<std::size_t>(port) * stride + c] = 0.0;
    const double* s = state + TRI_AT;
#pragma GCC unroll 32
    for (const Entry& e : ENTRIES) J[static_cast<std::size_t>(e.row) * stride + e.col] = *s++;
}

// Column by column, each entry from where the kernel keeps it.
void writeFactors(const double* state, double* LU, int* piv) {
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        const double* u = col(state + U_AT, c);
        const double* l = col(state + L_AT, c);
#pragma GCC unroll 16
        for (int r = 0; r < c; ++r) LU[r * N + c] = u[r];
        LU[c * N + c] = state[DINV_AT + c];
#pragma GCC unroll 16
        for (int r = c + 1; r < N; ++r) LU[r * N + c] = l[r];
        piv[c] = static_cast<int>(state[PIV_AT + c]);
    }
}

// ---------------------------------------------------------------------------
// The kernels as the solvers of a runner's groups.

namespace {

KernelLimits limitsOf(const dk::Options& opt, const dk::Limits& lim) {
    return KernelLimits{opt.tol, opt.stepTol, lim.maxStep, opt.contract, lim.maxIter, opt.widenSteps};
}

void count(const KernelCounts& n, dk::Stats& stats) {
    stats.iters += n.iters;
    stats.fails += n.fails;
    stats.nFactor += n.nFactor;
    stats.nReuse += n.nReuse;
}

// One solve of the signal group within the sweeps' limits. The devices'
// Jacobians come from the runner's rows (the sample's first evaluation, or
// the last solve) and go back there, and a new factorisation is left in the
// group's storage in luAny's layout, so that the whole-system phase and the
// next sample's tangent guess work on them as on the generic solve's.
template <KernelIsa Isa>
double solveSignalGroup(dk::GroupSolve& s) {
    if (s.lim.lineSearch) return s.run.solveGroup(s.g, s.lim);
    dk::Runner& run = s.run;
    dk::Runner::Group& grp = s.group;
    SignalFrame f{grp.KT.data(), run.sys.MppT.d.data(), grp.own.data(), run.devs.data() + grp.devs[0],
                  run.v.data(),  run.i.data(),          s.ports.r.data()};
    f.valid = grp.luValid;
    KernelCounts n;
    const double res = solveSignal(f, limitsOf(run.options(), s.lim), n, Isa);
    grp.luValid = f.valid;
    if (n.nFactor > 0 || n.fails > 0) grp.luHeld = f.held;
    if (n.iters > 0) writeJacobian(f.state, s.ports.J.data(), 16);
    count(n, s.stats);
    return res;
}

// The group's devices at v (the sample's first evaluation, or a restart),
// their Jacobians into the state and the runner's rows.
template <KernelIsa Isa>
void evaluateSignalGroup(dk::GroupSolve& s) {
    dk::Runner& run = s.run;
    dk::Runner::Group& grp = s.group;
    SignalFrame f{grp.KT.data(), run.sys.MppT.d.data(), grp.own.data(), run.devs.data() + grp.devs[0],
                  run.v.data(),  run.i.data(),          s.ports.r.data()};
    evaluateSignal(f, Isa);
    writeJacobian(f.state, s.ports.J.data(), 16);
}

// The tangent guess's solve with the factorisation the state holds.
template <KernelIsa Isa>
void guessSignalGroup(dk::GroupSolve& s, double* d) {
    applyFactors(s.group.own.data(), d, Isa);
}

template <KernelIsa Isa>
double solveRectifierGroup(dk::GroupSolve& s) {
    if (s.lim.lineSearch) return s.run.solveGroup(s.g, s.lim);
    dk::Runner& run = s.run;
    RectifierFrame f{run.sys.MppT.d.data(), s.ports.J.data(), run.v.data(), run.i.data(), s.ports.r.data()};
    KernelCounts n;
    const double res = solveRectifiers(f, limitsOf(run.options(), s.lim), n, Isa);
    count(n, s.stats);
    return res;
}

// Whether group g of the runner holds exactly the devices of the given
// kinds, in order, on the ports from first on.
bool groupIs(const dk::Runner& run, int g, std::initializer_list<int> kinds, int first) {
    if (g >= run.groupCount()) return false;
    const dk::Runner::Group& grp = run.group(g);
    if (grp.devs.size() != kinds.size()) return false;
    int k = 0;
    for (int kind : kinds) {
        if (run.devs[static_cast<std::size_t>(grp.devs[k])].kind != kind) return false;
        ++k;
    }
    for (std::size_t p = 0; p < grp.ports.size(); ++p)
        if (grp.ports[p] != first + static_cast<int>(p)) return false;
    return true;
}

template <KernelIsa Isa>
void install(dk::Runner& run) {
    run.setGroupSolver(SIGNAL_GROUP, solveSignalGroup<Isa>, KERNEL_STATE, evaluateSignalGroup<Isa>,
                       guessSignalGroup<Isa>);
    run.setGroupSolver(SUPPLY_GROUP, solveRectifierGroup<Isa>);
}

}  // namespace

bool installKernels(dk::Runner& run, KernelIsa isa) {
    const bool fits = run.sys.np == CIRCUIT_PORTS && run.groupCount() == 2 &&
                      groupIs(run, SIGNAL_GROUP, {TRIODE, TRIODE, PENTODE, PENTODE, CORE}, 0) &&
                      groupIs(run, SUPPLY_GROUP, {DIODE, DIODE}, SIGNAL_PORTS) &&
                      run.group(SIGNAL_GROUP).KT.size() >= 12 * SIGNAL_PORTS;
    if (!fits) return false;
    if (isa == KernelIsa::baseline) {
        install<KernelIsa::baseline>(run);
        return true;
    }
    // Only the fused version pays: the baseline's four-wide vectors run as
    // pairs of two-wide ones and take about 2.5 times the generic solve's
    // time (poweramp_bench), so without AVX2 and FMA the generic solvers stay.
    if (!hasV3()) return false;
    if (isa == KernelIsa::v3)
        install<KernelIsa::v3>(run);
    else
        install<KernelIsa::best>(run);
    return true;
}

}  // namespace tpa
