#include "poweramp/pa_kernel.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "dk/dense.h"
#include "dk/multiversion.h"
#include "poweramp/pa_laws.h"

namespace tpa {
namespace {

using dk::V2;
using dk::V4;
using Work = SignalKernel::Work;
using M4 = decltype(V4{} > V4{});  // lane masks of V4 comparisons

constexpr int N = SIGNAL_PORTS;
constexpr int CH = 3;  // four-row chunks of a 12-row column
constexpr int RC = 4;  // of a 16-row column of kr

// Everything below is inlined into the versions at the end of the file, so
// that each is compiled for its processor; no four-double vector crosses a
// call (whose passing would differ between the versions' conventions).
#define KERNEL_INLINE [[gnu::always_inline]] inline
#pragma GCC diagnostic ignored "-Wpsabi"

KERNEL_INLINE V4 ld(const double* p) { return *reinterpret_cast<const V4*>(p); }
KERNEL_INLINE void st(double* p, V4 x) { *reinterpret_cast<V4*>(p) = x; }

// Lanes of chunk q holding rows lo <= row < hi (all ones), the rest zero.
constexpr M4 rows(int q, int lo, int hi) {
    M4 m{};
    for (int j = 0; j < 4; ++j) m[j] = (4 * q + j >= lo && 4 * q + j < hi) ? -1 : 0;
    return m;
}
KERNEL_INLINE V4 keep(V4 x, M4 m) { return reinterpret_cast<V4>(reinterpret_cast<M4>(x) & m); }

// ---------------------------------------------------------------------------
// Device laws

KERNEL_INLINE void evaluateDevices(Work& w, const dk::Dev* devs, const double* v, double* i) {
    triodeLaw(v, i, w.tri[0][0], w.tri[0][1], w.tri[0][2]);
    triodeLaw(v + 2, i + 2, w.tri[1][0], w.tri[1][1], w.tri[1][2]);
    b15::pentodePair(DEL34, *w.el34, v + 4, v + 7, V2{devs[2].scale, devs[3].scale}, i + 4, i + 7, w.pent);
    coreLaw(OT_SAT, devs[4], v[10], i[10], w.core);
}

// i += J step over each device's own ports (the currents along their
// tangents), summed from 0 in the device's column order as the runner does.
KERNEL_INLINE void tangentCurrents(const Work& w, const double* s, double* i) {
    for (int t = 0; t < 2; ++t) {
        const double* j = w.tri[t];
        const double* sd = s + 2 * t;
        i[2 * t] += (0.0 + j[0] * sd[0]) + 0.0 * sd[1];
        i[2 * t + 1] += (0.0 + j[1] * sd[0]) + j[2] * sd[1];
    }
    const b15::PairJacobian& p = w.pent;
    for (int k = 0; k < 2; ++k) {
        const double* sp = s + 4 + 3 * k;
        double* ip = i + 4 + 3 * k;
        ip[0] += ((0.0 + p.gg[k] * sp[0]) + 0.0 * sp[1]) + 0.0 * sp[2];
        ip[1] += ((0.0 + p.s0[k] * sp[0]) + p.s1[k] * sp[1]) + p.s2[k] * sp[2];
        ip[2] += ((0.0 + p.p0[k] * sp[0]) + p.p1[k] * sp[1]) + p.p2[k] * sp[2];
    }
    i[10] += 0.0 + w.core * s[10];
}

// ---------------------------------------------------------------------------
// Newton matrix I - K J, column by column: column c is e_c minus the columns
// of K on c's device's ports weighted by J's column c, its structural zeros
// (a grid current's dependence on the other electrodes) skipped.

KERNEL_INLINE void column(Work& w, int c, int k0, double j0) {
    for (int q = 0; q < CH; ++q) st(w.u[c] + 4 * q, 0.0 - ld(w.ka[k0] + 4 * q) * j0);
}
KERNEL_INLINE void column(Work& w, int c, int k0, double j0, int k1, double j1) {
    for (int q = 0; q < CH; ++q)
        st(w.u[c] + 4 * q, 0.0 - (ld(w.ka[k0] + 4 * q) * j0 + ld(w.ka[k1] + 4 * q) * j1));
}
KERNEL_INLINE void column(Work& w, int c, int k0, double j0, int k1, double j1, int k2, double j2) {
    for (int q = 0; q < CH; ++q)
        st(w.u[c] + 4 * q,
           0.0 - ((ld(w.ka[k0] + 4 * q) * j0 + ld(w.ka[k1] + 4 * q) * j1) + ld(w.ka[k2] + 4 * q) * j2));
}

KERNEL_INLINE void buildMatrix(Work& w) {
    for (int t = 0; t < 2; ++t) {
        const int g = 2 * t, p = g + 1;
        column(w, g, g, w.tri[t][0], p, w.tri[t][1]);
        column(w, p, p, w.tri[t][2]);
    }
    const b15::PairJacobian& J = w.pent;
    for (int k = 0; k < 2; ++k) {
        const int g = 4 + 3 * k, s = g + 1, a = g + 2;
        column(w, g, g, J.gg[k], s, J.s0[k], a, J.p0[k]);
        column(w, s, s, J.s1[k], a, J.p1[k]);
        column(w, a, s, J.s2[k], a, J.p2[k]);
    }
    column(w, 10, 10, w.core);
    for (int c = 0; c < N; ++c) w.u[c][c] += 1.0;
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

// |x| in the lanes of chunk q that hold rows lo <= row < hi, zero in the others.
constexpr M4 magnitude(int q, int lo, int hi) {
    return rows(q, lo, hi) & ~(M4{} + std::numeric_limits<long long>::min());
}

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
KERNEL_INLINE bool factorStep(Work& w) {
    double* a = w.u[K];
    double best;
    const int p = pivotRow<K>(a, best);
    if (!(best >= dk::kSingular)) return false;
    w.piv[K] = p;
    if (p != K) {
        for (int j = 0; j < K; ++j) std::swap(w.l[j][K], w.l[j][p]);
        for (int j = K; j < N; ++j) std::swap(w.u[j][K], w.u[j][p]);
    }
    const double inv = 1.0 / a[K];
    w.dinv[K] = inv;
    constexpr int q0 = (K + 1) / 4;
    V4 l[CH];
    for (int q = q0; q < CH; ++q) {
        l[q] = keep(ld(a + 4 * q) * inv, rows(q, K + 1, N));
        st(w.l[K] + 4 * q, l[q]);
    }
    for (int j = K + 1; j < N; ++j) {
        const double akj = w.u[j][K];
        for (int q = q0; q < CH; ++q) st(w.u[j] + 4 * q, ld(w.u[j] + 4 * q) - l[q] * akj);
    }
    for (int q = K / 4; q < CH; ++q) st(a + 4 * q, keep(ld(a + 4 * q), rows(q, 0, K)));
    return true;
}

template <int... K>
KERNEL_INLINE bool factorSteps(Work& w, std::integer_sequence<int, K...>) {
    return (factorStep<K>(w) && ...);
}

// Solves (I - K J) x = b with the factorisation; b: 12 entries, x: N.
// Forward with L's columns, then back with U's, the sums of U's rows
// accumulated column by column as dk::lusFixed does.
KERNEL_INLINE void solveFactored(const Work& w, double* b, double* x) {
    for (int k = 0; k < N; ++k) std::swap(b[k], b[w.piv[k]]);
    V4 B[CH];
    for (int q = 0; q < CH; ++q) B[q] = ld(b + 4 * q);
#pragma GCC unroll 16
    for (int k = 0; k < N - 1; ++k) {
        const double bk = B[k / 4][k % 4];
        for (int q = (k + 1) / 4; q < CH; ++q) B[q] -= ld(w.l[k] + 4 * q) * bk;
    }
    V4 S[CH] = {};
#pragma GCC unroll 16
    for (int k = N - 1; k >= 0; --k) {
        const double xk = (B[k / 4][k % 4] - S[k / 4][k % 4]) * w.dinv[k];
        x[k] = xk;
        for (int q = 0; q <= (k - 1) / 4 && k > 0; ++q) S[q] += ld(w.u[k] + 4 * q) * xk;
    }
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

// r += K (i - iOld) over every port: one column of K per group port, in port order.
KERNEL_INLINE void addCurrents(const Work& w, Iterate& it, const double* iOld) {
    V4 R[RC];
    for (int q = 0; q < RC; ++q) R[q] = ld(it.r + 4 * q);
    for (int c = 0; c < N; ++c) {
        const double di = it.i[c] - iOld[c];
        for (int q = 0; q < RC; ++q) R[q] += di * ld(w.kr[c] + 4 * q);
    }
    for (int q = 0; q < RC; ++q) st(it.r + 4 * q, R[q]);
}

KERNEL_INLINE void evaluateGroup(Work& w, const dk::Dev* devs, Iterate& it) {
    alignas(32) double iOld[12];
    std::memcpy(iOld, it.i, sizeof iOld);
    evaluateDevices(w, devs, it.v, it.i);
    addCurrents(w, it, iOld);
}

KERNEL_INLINE void tangentGroup(Work& w, Iterate& it, const double* step) {
    alignas(32) double iOld[12];
    std::memcpy(iOld, it.i, sizeof iOld);
    tangentCurrents(w, step, it.i);
    addCurrents(w, it, iOld);
}

KERNEL_INLINE bool factorise(Work& w) {
    buildMatrix(w);
    return factorSteps(w, std::make_integer_sequence<int, N>{});
}

// The step dv at lengths 1, 1/2, 1/4, ... while longer than cut: the first
// that brings the residual below res is kept (Runner::widenedStep).
KERNEL_INLINE bool widenedStep(Work& w, const dk::Dev* devs, Iterate& it, double cut, double res) {
    std::memcpy(it.vSave, it.v, sizeof it.v);
    for (double t = 1.0; t > cut; t *= 0.5) {
        for (int k = 0; k < N; ++k) it.v[k] = it.vSave[k] + t * it.dv[k];
        evaluateGroup(w, devs, it);
        if (residual(it) < res) return true;
    }
    std::memcpy(it.v, it.vSave, sizeof it.v);
    return false;
}

KERNEL_INLINE double newton(Work& w, const KernelLimits& lim, const dk::Dev* devs, Iterate& it, KernelCounts& n) {
    double result = 0.0;
    bool prevReused = false;
    double prevRes = 0.0;
    for (int pass = 0;;) {
        const double res = residual(it);
        if (pass == 0) result = res;
        if (res >= 1e30) {
            ++n.fails;
            w.valid = false;
            return res;
        }
        if (res < lim.tol) return result;
        if (prevReused && !(res <= lim.contract * prevRes)) w.valid = false;
        prevRes = res;
        if (w.valid) {
            ++n.nReuse;
            prevReused = true;
        } else {
            w.held = factorise(w);
            if (!w.held) {
                ++n.fails;
                return result;
            }
            w.valid = true;
            ++n.nFactor;
            prevReused = false;
        }
        alignas(32) double b[12];
        for (int k = 0; k < 12; ++k) b[k] = -it.F[k];
        solveFactored(w, b, it.dv);
        const double m = maxAbs(it.dv);
        const double s = m > lim.maxStep ? lim.maxStep / m : 1.0;
        if (s < 1.0 && lim.widenSteps && widenedStep(w, devs, it, s, res)) {
            ++n.iters;
            if (++pass >= lim.maxIter) return result;
            continue;
        }
        for (int k = 0; k < N; ++k) it.v[k] += s * it.dv[k];
        ++n.iters;
        if (m < lim.stepTol && s == 1.0) {
            tangentGroup(w, it, it.dv);
            return result;
        }
        evaluateGroup(w, devs, it);
        if (++pass >= lim.maxIter) return result;
    }
}

KERNEL_INLINE double solveBody(Work& w, const KernelLimits& lim, const dk::Dev* devs, double* v, double* i,
                               double* r, KernelCounts& n) {
    Iterate it;
    it.v[N] = 0.0;
    for (int k = CIRCUIT_PORTS; k < 16; ++k) it.r[k] = 0.0;
    std::memcpy(it.v, v, N * sizeof(double));
    std::memcpy(it.i, i, N * sizeof(double));
    std::memcpy(it.r, r, CIRCUIT_PORTS * sizeof(double));
    const double result = newton(w, lim, devs, it, n);
    std::memcpy(v, it.v, N * sizeof(double));
    std::memcpy(i, it.i, N * sizeof(double));
    std::memcpy(r, it.r, CIRCUIT_PORTS * sizeof(double));
    return result;
}

KERNEL_INLINE void applyBody(const Work& w, double* d) {
    alignas(32) double b[12] = {};
    std::memcpy(b, d, N * sizeof(double));
    solveFactored(w, b, d);
}

// ---------------------------------------------------------------------------
// The compiled versions, each with everything it calls inlined (flatten), the
// laws included, so that each is compiled for its processor throughout.

#define KERNEL_VERSION [[gnu::flatten]]

KERNEL_VERSION double solveBaseline(Work& w, const KernelLimits& lim, const dk::Dev* devs, double* v, double* i,
                                    double* r, KernelCounts& n) {
    return solveBody(w, lim, devs, v, i, r, n);
}
KERNEL_VERSION void evaluateBaseline(Work& w, const dk::Dev* devs, const double* v, double* i) {
    evaluateDevices(w, devs, v, i);
}
KERNEL_VERSION void applyBaseline(const Work& w, double* d) { applyBody(w, d); }

#if VEX_AVX_VERSIONS
KERNEL_VERSION [[gnu::target("arch=x86-64-v3")]] double solveV3(Work& w, const KernelLimits& lim, const dk::Dev* devs,
                                                                double* v, double* i, double* r, KernelCounts& n) {
    return solveBody(w, lim, devs, v, i, r, n);
}
KERNEL_VERSION [[gnu::target("arch=x86-64-v3")]] void evaluateV3(Work& w, const dk::Dev* devs, const double* v,
                                                                 double* i) {
    evaluateDevices(w, devs, v, i);
}
KERNEL_VERSION [[gnu::target("arch=x86-64-v3")]] void applyV3(const Work& w, double* d) { applyBody(w, d); }
#endif

// The version picked when the library loads.
[[gnu::target("default")]] double solveBest(Work& w, const KernelLimits& lim, const dk::Dev* devs, double* v,
                                           double* i, double* r, KernelCounts& n) {
    return solveBaseline(w, lim, devs, v, i, r, n);
}
[[gnu::target("default")]] void evaluateBest(Work& w, const dk::Dev* devs, const double* v, double* i) {
    evaluateBaseline(w, devs, v, i);
}
[[gnu::target("default")]] void applyBest(const Work& w, double* d) { applyBaseline(w, d); }
#if VEX_AVX_VERSIONS
[[gnu::target("arch=x86-64-v3")]] double solveBest(Work& w, const KernelLimits& lim, const dk::Dev* devs, double* v,
                                                   double* i, double* r, KernelCounts& n) {
    return solveV3(w, lim, devs, v, i, r, n);
}
[[gnu::target("arch=x86-64-v3")]] void evaluateBest(Work& w, const dk::Dev* devs, const double* v, double* i) {
    evaluateV3(w, devs, v, i);
}
[[gnu::target("arch=x86-64-v3")]] void applyBest(const Work& w, double* d) { applyV3(w, d); }
#endif

}  // namespace

bool SignalKernel::hasV3() {
#if VEX_AVX_VERSIONS
    __builtin_cpu_init();
    return __builtin_cpu_supports("x86-64-v3");
#else
    return false;
#endif
}

SignalKernel::SignalKernel() : w_{} { w_.el34 = &tabEL34(); }

bool SignalKernel::setK(const double* K, int np) {
    forget();
    if (np != CIRCUIT_PORTS) return false;
    std::memset(w_.ka, 0, sizeof w_.ka);
    std::memset(w_.kr, 0, sizeof w_.kr);
    std::memset(w_.l, 0, sizeof w_.l);
    for (int c = 0; c < N; ++c)
        for (int row = 0; row < np; ++row) {
            const double k = K[static_cast<std::size_t>(row) * np + c];
            w_.kr[c][row] = k;
            if (row < N) w_.ka[c][row] = k;
        }
    return true;
}

void SignalKernel::evaluate(const dk::Dev* devs, const double* v, double* i, KernelIsa isa) {
    switch (isa) {
        case KernelIsa::baseline: evaluateBaseline(w_, devs, v, i); return;
#if VEX_AVX_VERSIONS
        case KernelIsa::v3: evaluateV3(w_, devs, v, i); return;
#endif
        default: evaluateBest(w_, devs, v, i); return;
    }
}

double SignalKernel::solve(const KernelLimits& lim, const dk::Dev* devs, double* v, double* i, double* r,
                           KernelCounts& n, KernelIsa isa) {
    switch (isa) {
        case KernelIsa::baseline: return solveBaseline(w_, lim, devs, v, i, r, n);
#if VEX_AVX_VERSIONS
        case KernelIsa::v3: return solveV3(w_, lim, devs, v, i, r, n);
#endif
        default: return solveBest(w_, lim, devs, v, i, r, n);
    }
}

void SignalKernel::applyHeld(double* d, KernelIsa isa) const {
    switch (isa) {
        case KernelIsa::baseline: applyBaseline(w_, d); return;
#if VEX_AVX_VERSIONS
        case KernelIsa::v3: applyV3(w_, d); return;
#endif
        default: applyBest(w_, d); return;
    }
}

void SignalKernel::writeJacobian(double* J, int stride) const {
    auto row = [&](int port) { return J + static_cast<std::size_t>(port) * stride; };
    for (int t = 0; t < 2; ++t) {
        row(2 * t)[0] = w_.tri[t][0];
        row(2 * t)[1] = 0.0;
        row(2 * t + 1)[0] = w_.tri[t][1];
        row(2 * t + 1)[1] = w_.tri[t][2];
    }
    const b15::PairJacobian& p = w_.pent;
    for (int k = 0; k < 2; ++k) {
        const int g = 4 + 3 * k;
        const double rowsOf[3][3] = {{p.gg[k], 0.0, 0.0}, {p.s0[k], p.s1[k], p.s2[k]}, {p.p0[k], p.p1[k], p.p2[k]}};
        for (int e = 0; e < 3; ++e)
            for (int c = 0; c < 3; ++c) row(g + e)[c] = rowsOf[e][c];
    }
    row(10)[0] = w_.core;
}

}  // namespace tpa
