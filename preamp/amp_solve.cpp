// Per-sample work of the nonlinear preamp: the damped Newton solve of each
// section with its device equations, and the chained section pass.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "dk/dense.h"
#include "dk/multiversion.h"
#include "dk/simd.h"
#include "preamp/amp.h"
#include "preamp/dot.h"
#include "preamp/section_laws.h"

namespace vex {

namespace {

constexpr double kMaxStep = 0.005;  // largest change of any current per iteration, A
constexpr int kLineTries = 12;
// A Newton step below kFinalStep (A) that moves no probe voltage by more
// than kFinalVolts (V) is taken as the last one: the residual it leaves is
// the laws' curvature times the square of that voltage, of the order of tol
// even for a conducting grid.
constexpr double kFinalStep = 1e-7;
constexpr double kFinalVolts = 1e-3;
constexpr int kAudioIter = 60;
constexpr int kDcIter = 300;

// Largest |a[k]|. A NaN is taken over the maximum so far, so a NaN residual
// is not mistaken for convergence; written as a select (one maxsd) because
// which entry is largest is unpredictable for a branch.
double maxAbs(const double* a, int n) {
    double m = 0;
    for (int k = 0; k < n; ++k) {
        const double t = std::fabs(a[k]);
        m = m > t ? m : t;
    }
    return m;
}

// Fixed inputs of section i: the input jack, the stage supply, or both.
void fixedInputs(int i, double e, bool lowIn, const double* supply, double fx[2]) {
    fx[1] = 0;
    switch (i) {
        case 0: fx[0] = lowIn ? 0.0 : e; break;
        case 2:
            fx[0] = supply[1];
            fx[1] = lowIn ? e : 0.0;
            break;
        default: fx[0] = supply[i - 1]; break;
    }
}

// Solves the Newton system J d = b in place (J is overwritten); false when
// J is singular. A gain stage's 2 x 2 system goes by Cramer's rule, a few
// operations instead of an elimination with its pivot search; for two
// unknowns its error is bounded by the condition number times the rounding
// unit, as that of elimination with pivoting is. The output section's
// elimination updates its rows W (dk::V2 or, compiled for AVX, dk::V4)
// entries at a time, entry by entry the same operations.
template <int N, class W>
[[gnu::always_inline]] inline bool solveStep(double* J, double* b) {
    if constexpr (N == 2) {
        const double det = J[0] * J[3] - J[1] * J[2];
        if (!(std::fabs(det) >= 1e-300)) return false;
        const double d0 = (b[0] * J[3] - J[1] * b[1]) / det;
        b[1] = (J[0] * b[1] - J[2] * b[0]) / det;
        b[0] = d0;
        return true;
    } else {
        int piv[N];
        if constexpr (N == 1 || std::is_same_v<W, dk::V2>) {
            if (!dk::luFixed<N>(J, piv)) return false;
        } else {
            if (!dk::luSteps<N, W>(J, piv, std::make_integer_sequence<int, N>{})) return false;
        }
        dk::lusFixed<N>(J, piv, b);
        return true;
    }
}

// Probes per kind of section (1, 2 or 5 unknowns): the device laws read
// them by position.
constexpr int probesOf(int nUnk) { return nUnk == 1 ? 1 : nUnk == 2 ? 3 : 7; }

// Input columns of a section: capacitors, fixed inputs, ports. The five audio
// sections always have the same counts (switches and pots change values,
// never the elements), so the sample pass runs them with compile-time counts
// and the matrix products unroll completely; other sections (the DC passes)
// read them at run time.
template <int Cap, int Fix, int Port>
struct FixedCols {
    static constexpr std::integral_constant<int, Cap> cap{};
    static constexpr std::integral_constant<int, Fix> fix{};
    static constexpr std::integral_constant<int, Port> port{};
    static constexpr std::integral_constant<int, Cap + Fix + Port> all{};
    static bool fits(const Sec& s) { return s.nCap == Cap && s.nFix == Fix && s.nPort == Port; }
};

// The output section's counts.
using OutputCols = FixedCols<17, 1, 6>;

struct SecCols {
    int cap, fix, port, all;
    explicit SecCols(const Sec& s) : cap(s.nCap), fix(s.nFix), port(s.nPort), all(s.nCol) {}
    static bool fits(const Sec&) { return true; }
};

// Newton starting point: quadratic extrapolation from the last three samples
// (older holds the one before xPrev).
template <int N>
void predict(Sec& s, double* older) {
    if (s.fresh) {
        std::copy(s.x.begin(), s.x.end(), s.xPrev.begin());
        std::copy(s.x.begin(), s.x.end(), older);
        s.fresh = false;
    }
    double* x = s.x.data();
    double* xPrev = s.xPrev.data();
    for (int k = 0; k < N; ++k) {
        const double t = x[k];
        x[k] = 3 * (t - xPrev[k]) + older[k];
        older[k] = xPrev[k];
        xPrev[k] = t;
    }
}

// The row sums (s0 + s1) + (s2 + s3) of dot() from the lane registers of a
// few rows: two rows in two V2 each, or four rows in one V4 each. The
// lanes are regrouped by shuffles, so that each addition serves two or four
// rows at once.
inline void laneSums(const dk::V2 (&s)[2][2], double* y) {
    const dk::V2i even{0, 2}, odd{1, 3};
    const dk::V2 a = __builtin_shuffle(s[0][0], s[1][0], even) + __builtin_shuffle(s[0][0], s[1][0], odd);
    const dk::V2 b = __builtin_shuffle(s[0][1], s[1][1], even) + __builtin_shuffle(s[0][1], s[1][1], odd);
    dk::storeV2(y, a + b);
}

inline void laneSums(const dk::V4 (&s)[4][1], double* y) {
    const dk::V4i even{0, 4, 2, 6}, odd{1, 5, 3, 7}, low{0, 1, 4, 5}, high{2, 3, 6, 7};
    const dk::V4 h01 = __builtin_shuffle(s[0][0], s[1][0], even) + __builtin_shuffle(s[0][0], s[1][0], odd);
    const dk::V4 h23 = __builtin_shuffle(s[2][0], s[3][0], even) + __builtin_shuffle(s[2][0], s[3][0], odd);
    const dk::V4 r = __builtin_shuffle(h01, h23, low) + __builtin_shuffle(h01, h23, high);
    __builtin_memcpy(y, &r, sizeof r);
}

// y[r] = dot(A + r Stride, b, N) for Rows rows, bit-identical to matVec:
// each row keeps the four partial sums of dot() in registers of type V (two
// V2 or one V4), adds the same products in the same order, adds a remainder
// of N beyond whole lane quadruples to its first sum and sums the lanes as
// dot() does. Eight running registers per group of rows keep the adder busy
// while each sum waits on its own previous addition.
template <class V, int N, int Rows, int Stride = N>
[[gnu::always_inline]] inline void rowsByLanes(const double* A, const double* b, double* y) {
    constexpr int Q = N / 4 * 4;  // the products in whole lane quadruples
    constexpr int L = int(sizeof(V) / sizeof(double));
    constexpr int R = 4 / L;  // registers per row
    constexpr int U = L;      // rows per laneSums
    constexpr int G = 8 / R;  // rows per group
    auto group = [&](auto rows, int r0) {
        constexpr int H = decltype(rows)::value;
        V s[H][R] = {};
#pragma GCC unroll 8
        for (int k = 0; k < Q; k += 4)
#pragma GCC unroll 8
            for (int q = 0; q < R; ++q) {
                V bv;
                __builtin_memcpy(&bv, b + k + q * L, sizeof bv);
#pragma GCC unroll 8
                for (int r = 0; r < H; ++r) {
                    V a;
                    __builtin_memcpy(&a, A + (r0 + r) * Stride + k + q * L, sizeof a);
                    s[r][q] += a * bv;
                }
            }
        if constexpr (H % U == 0 && Q == N) {
#pragma GCC unroll 8
            for (int r = 0; r < H; r += U) laneSums(reinterpret_cast<const V(&)[U][R]>(s[r]), y + r0 + r);
        } else {
#pragma GCC unroll 8
            for (int r = 0; r < H; ++r) {
                double l[4];
                __builtin_memcpy(l, s[r], sizeof l);
#pragma GCC unroll 4
                for (int k = Q; k < N; ++k) l[0] += A[(r0 + r) * Stride + k] * b[k];
                y[r0 + r] = (l[0] + l[1]) + (l[2] + l[3]);
            }
        }
    };
#pragma GCC unroll 8
    for (int r = 0; r + G <= Rows; r += G) group(std::integral_constant<int, G>{}, r);
#pragma GCC unroll 8
    for (int r = Rows / G * G; r < Rows; ++r) group(std::integral_constant<int, 1>{}, r);
}

// The output section's history update, 17 capacitors from its 24 inputs,
// the largest product of the sample pass. AVX takes each row's four partial
// sums in one register, half the instructions for the same bits (no fused
// multiply-adds in either version).
constexpr int kOutCols = OutputCols::all;
constexpr int kOutCaps = OutputCols::cap;

[[gnu::target("default")]] void outputHistory(const double* H, const double* col, double* z) {
    rowsByLanes<dk::V2, kOutCols, kOutCaps>(H, col, z);
}

#if VEX_AVX_VERSIONS
[[gnu::target("avx")]] void outputHistory(const double* H, const double* col, double* z) {
    rowsByLanes<dk::V4, kOutCols, kOutCaps>(H, col, z);
}
#endif

// The output section's probe voltages from its capacitor history: seven
// probes from seventeen history currents, the rows of P kOutCols apart.
constexpr int kOutProbes = probesOf(5);

[[gnu::target("default")]] void outputOpen(const double* P, const double* z, double* vOpen) {
    rowsByLanes<dk::V2, kOutCaps, kOutProbes, kOutCols>(P, z, vOpen);
}

#if VEX_AVX_VERSIONS
[[gnu::target("avx")]] void outputOpen(const double* P, const double* z, double* vOpen) {
    rowsByLanes<dk::V4, kOutCaps, kOutProbes, kOutCols>(P, z, vOpen);
}
#endif

// Probe voltages from everything but the unknown currents: capacitor
// history, fixed inputs and the known current.
template <int N, class C>
void openVoltages(Sec& s, const double* z, const double* fixed, double iKnown, C cols) {
    constexpr int probes = probesOf(N);
    double* vOpen = s.vOpen.data();
    const double* P = s.P.data();
    if (!z) std::fill(vOpen, vOpen + probes, 0.0);
    else if constexpr (std::is_same_v<C, OutputCols>) outputOpen(P, z, vOpen);
    else matVec(P, cols.all, std::integral_constant<int, probes>{}, z, cols.cap, vOpen);
    const int fix0 = cols.cap;
    const int known = s.known;  // read once: the stores to vOpen might change it, as far as the compiler knows
    const int knownCol = fix0 + cols.fix + known;
    for (int r = 0; r < probes; ++r) {
        const double* row = P + r * cols.all;
        double acc = vOpen[r];
        for (int i = 0; i < cols.fix; ++i) acc += row[fix0 + i] * fixed[i];
        if (known >= 0) acc += row[knownCol] * iKnown;
        vOpen[r] = acc;
    }
}

// The trapezoidal history currents for the next sample from all inputs of
// the solved one.
template <class C>
void updateCaps(const Sec& s, SecState& st, const double* fx, C cols) {
    double col[32];  // the largest section has 24 input columns
    double* z = st.z.data();
    const int fix0 = cols.cap;
    const int port0 = fix0 + cols.fix;
    for (int c = 0; c < cols.cap; ++c) col[c] = z[c];
    for (int f = 0; f < cols.fix; ++f) col[fix0 + f] = fx[f];
    for (int p = 0; p < cols.port; ++p) col[port0 + p] = s.iPort[p];
    if constexpr (std::is_same_v<C, OutputCols>)
        outputHistory(s.H.data(), col, z);
    else
        matVec(s.H.data(), cols.all, cols.cap, col, cols.all, z);
}

// ---------------------------------------------------------------------------
// The Newton iteration of one section, compiled for its device equations
// (preamp/section_laws.h): the laws inlined, the unknowns, probe voltages,
// residual, slopes and Jacobian in the routine's own fixed-size storage,
// the section's vectors read once on entry and written once on return.

// v = vOpen + K x over Pairs probes (the last of an odd count is padding,
// zero in vOpen and K): two probes per SSE2 register, or four per AVX
// register where compiled for it and the count allows, from the columns of
// K (Pairs entries a column). Each probe accumulates vOpen first, then the
// unknowns in order.
template <int N, int Pairs, class W>
[[gnu::always_inline]] inline void probeVoltages(const double* vOpen, const double* Kt, const double* x,
                                                 double* __restrict v) {
    if constexpr (std::is_same_v<W, dk::V4> && Pairs % 4 == 0) {
        for (int r = 0; r < Pairs; r += 4) {
            dk::V4 acc = *reinterpret_cast<const dk::V4u*>(vOpen + r);
            for (int j = 0; j < N; ++j) acc += *reinterpret_cast<const dk::V4u*>(Kt + j * Pairs + r) * x[j];
            *reinterpret_cast<dk::V4u*>(v + r) = acc;
        }
    } else {
        for (int r = 0; r < Pairs; r += 2) {
            dk::V2 acc = dk::loadV2(vOpen + r);
            for (int j = 0; j < N; ++j) acc += dk::loadV2(Kt + j * Pairs + r) * dk::splat(x[j]);
            dk::storeV2(v + r, acc);
        }
    }
}

// Damped Newton iteration from the section's present x: every step limited
// to 5 mA per current and shortened by halving until the residual falls. It
// stops when the residual after a step is below tol, or when a full step is
// small in the currents and in the probe voltages it moves: that step is
// taken without evaluating the laws again. The laws fill F and keep their
// slopes; the Jacobian is assembled from the slopes only when a step needs
// it, so the trials of the line search and the final, converged evaluation
// skip it.
template <class L, class W>
[[gnu::always_inline]] inline void newton(const L& laws, Sec& s, int maxIter, double tol) {
    constexpr int N = L::N;
    constexpr int P = probesOf(N);
    constexpr int Pairs = (P + 1) / 2 * 2;
    alignas(16) double x[N], v[Pairs], vOpen[Pairs];
    double F[N], slope[L::SLOPES], J[N * N], dx[N], xOld[N];
    std::copy_n(s.x.data(), N, x);
    std::copy_n(s.vOpen.data(), Pairs, vOpen);
    const double* Kt = s.Kt.data();
    const double* K = s.K.data();
    auto evaluate = [&] {
        probeVoltages<N, Pairs, W>(vOpen, Kt, x, v);
        laws.evaluate(v, x, F, slope);
        return maxAbs(F, N);
    };
    // The probes' largest move when v follows x.
    auto probeShift = [&] {
        double before[P];
        std::copy_n(v, P, before);
        probeVoltages<N, Pairs, W>(vOpen, Kt, x, v);
        double m = 0;
        for (int r = 0; r < P; ++r) m = std::max(m, std::fabs(v[r] - before[r]));
        return m;
    };
    auto iterate = [&] {
        double w = evaluate();
        for (int it = 1; it <= maxIter; ++it) {
            L::jacobian(slope, K, J);
            for (int k = 0; k < N; ++k) dx[k] = -F[k];
            if (!solveStep<N, W>(J, dx)) return;
            for (int k = 0; k < N; ++k) xOld[k] = x[k];
            const double m = maxAbs(dx, N);
            if (!(m >= 1e-15) || !std::isfinite(m)) return;
            if (m < kFinalStep) {
                for (int k = 0; k < N; ++k) x[k] += dx[k];
                if (probeShift() < kFinalVolts) return;
                for (int k = 0; k < N; ++k) x[k] = xOld[k];
            }
            double h = m > kMaxStep ? kMaxStep / m : 1.0;
            double o = 0;
            for (int t = 0; t < kLineTries; ++t) {
                for (int k = 0; k < N; ++k) x[k] = xOld[k] + h * dx[k];
                o = evaluate();
                if (o < w || o == 0) break;
                h *= 0.5;
            }
            // A non-finite trial is never kept: fall back to the last good state.
            if (!std::isfinite(o)) {
                for (int k = 0; k < N; ++k) x[k] = xOld[k];
                evaluate();
                return;
            }
            if (o < tol) return;
            w = o;
        }
    };
    iterate();
    std::copy_n(x, N, s.x.data());
    std::copy_n(v, Pairs, s.v.data());
    std::copy_n(F, N, s.F.data());
}

// The iteration as one routine per kind of section and pick of laws, the
// laws, the elimination and the probe products inlined (flatten): for any
// x86-64 processor, and with AVX where the processor has it (four doubles
// a register, no fused multiply-adds: the same bits).
#pragma GCC diagnostic ignored "-Wpsabi"
template <class L>
[[gnu::flatten]] void newtonBaseline(const L& laws, Sec& s, int maxIter, double tol) {
    newton<L, dk::V2>(laws, s, maxIter, tol);
}

#if VEX_AVX_VERSIONS
template <class L>
[[gnu::flatten, gnu::target("avx")]] void newtonAvx(const L& laws, Sec& s, int maxIter, double tol) {
    newton<L, dk::V4>(laws, s, maxIter, tol);
}

const bool kHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#endif

template <class L>
void newtonOn(bool baseline, const L& laws, Sec& s, int maxIter, double tol) {
#if VEX_AVX_VERSIONS
    if (kHasAvx && !baseline) return newtonAvx(laws, s, maxIter, tol);
#endif
    newtonBaseline(laws, s, maxIter, tol);
}

// Calls k with the law of a valve that is not blended, as a type.
template <class Then>
[[gnu::always_inline]] inline void withPlateLaw(const Tube& t, Then&& k) {
    if (t.model == 1) k(DempwolfLaw(t));
    else k(KorenLaw(t));
}

}  // namespace

// Calls fn with the device equations of a section of N unknowns for the
// present valves: each plate law fixed by its valve's kind, or every law
// through Tube::tube while one of the section's valves is blended (the
// operating-point search walks through blends) or where the solver asks
// for it.
template <int N, class Fn>
void Amp::withLaws(const Sec& s, double vGrid, Fn&& fn) const {
    const int i = s.index;
    const b15::Tab1::Segment* grid = b15::tabGrid().seg.data();
    const bool generic = solver == Solver::generic;
    if constexpr (N == 1) {
        fn(InputLaws{grid, valve[0]->gridScaleOf(), vk[0]});
    } else if constexpr (N == 2) {
        const Tube& plate = *valve[i == 3 ? 1 : 0];
        const double scale = valve[i == 1 ? 0 : 1]->gridScaleOf();
        auto stage = [&](auto law) { fn(StageLaws<decltype(law)>{law, grid, scale, vGrid, vk[i]}); };
        if (generic || plate.other) stage(TubeLaw(plate));
        else withPlateLaw(plate, stage);
    } else {
        const Tube& v102 = *valve[1];
        const Tube& v103 = *valve[2];
        const double scale = v103.gridScaleOf();
        auto output = [&](auto b, auto f) {
            fn(OutputLaws<decltype(b), decltype(f)>{b, f, grid, scale, vGrid, supply[3]});
        };
        if (generic || v102.other || v103.other) output(TubeLaw(v102), TubeLaw(v103));
        else withPlateLaw(v102, [&](auto b) { withPlateLaw(v103, [&](auto f) { output(b, f); }); });
    }
}

// F and J of a section at its present v and x.
void Amp::residual(Sec& s, double vGrid) {
    auto assemble = [&](const auto& laws) {
        double slope[8];
        laws.evaluate(s.v.data(), s.x.data(), s.F.data(), slope);
        laws.jacobian(slope, s.K.data(), s.J.data());
    };
    switch (s.nUnk) {
        case 1: withLaws<1>(s, vGrid, assemble); break;
        case 2: withLaws<2>(s, vGrid, assemble); break;
        default: withLaws<5>(s, vGrid, assemble); break;
    }
}

// The section sizes are fixed (1, 2 and 5 unknowns): compile-time sizes let
// the compiler unroll the per-iteration loops and the elimination.
void Amp::solve(Sec& s, const double* z, const double* fixed, double iKnown, double vGrid, int maxIter) {
    switch (s.nUnk) {
        case 1: solveWith<1>(s, z, fixed, iKnown, vGrid, maxIter, SecCols(s)); break;
        case 2: solveWith<2>(s, z, fixed, iKnown, vGrid, maxIter, SecCols(s)); break;
        default: solveWith<5>(s, z, fixed, iKnown, vGrid, maxIter, SecCols(s)); break;
    }
}

template <int N, class C>
void Amp::solveWith(Sec& s, const double* z, const double* fixed, double iKnown, double vGrid, int maxIter,
                    C cols) {
    openVoltages<N>(s, z, fixed, iKnown, cols);
    const bool baseline = solver == Solver::fixedBaseline;
    withLaws<N>(s, vGrid, [&](const auto& laws) { newtonOn(baseline, laws, s, maxIter, tol); });
}

// Handing over to the next section: its valve's grid voltage and grid
// current; this stage's cathode voltage for the grid law of the one before.
void Amp::handOver(const Sec& s, double& vGrid, double& iKnown) {
    const int i = s.index;
    if (i == 0) {
        vGrid = s.v[0];
        iKnown = s.x[0];
        return;
    }
    vk[i - 1] = s.v[1];
    if (i < 4) {
        vGrid = s.v[2];
        iKnown = s.x[1];
    }
}

// One section of the sample pass with its column counts; a section that
// does not have the expected counts runs with its own.
template <int N, class C>
void Amp::sampleSection(int i, double e, double& vGrid, double& iKnown, C cols) {
    Sec& s = secs[i];
    if (!C::fits(s)) return sampleSection<N>(i, e, vGrid, iKnown, SecCols(s));
    SecState& st = states[i];
    double fx[2];
    fixedInputs(i, e, lowIn, supply, fx);
    predict<N>(s, xOlder[i]);
    solveWith<N>(s, cols.cap ? st.z.data() : nullptr, fx, iKnown, vGrid, kAudioIter, cols);
    for (int k = 0; k < N; ++k) s.iPort[k] = s.x[k];
    if (i > 0) s.iPort[N] = iKnown;
    if (cols.cap) updateCaps(s, st, fx, cols);
    handOver(s, vGrid, iKnown);
}

double Amp::sample(double e) {
    double vGrid = 0, iKnown = 0;
    // Capacitors, fixed inputs and ports of each section's netlist (section 2
    // has the same counts for both input jacks).
    sampleSection<1>(0, e, vGrid, iKnown, FixedCols<1, 1, 1>{});
    sampleSection<2>(1, e, vGrid, iKnown, FixedCols<4, 1, 3>{});
    sampleSection<2>(2, e, vGrid, iKnown, FixedCols<5, 2, 3>{});
    sampleSection<2>(3, e, vGrid, iKnown, FixedCols<3, 1, 3>{});
    sampleSection<5>(4, e, vGrid, iKnown, OutputCols{});
    computeBias(secs);
    for (int k = 0; k < 5; ++k) {
        const double d = std::fabs(bias[k] - biasDC[k]);
        if (d > drive[k]) drive[k] = d;
    }
    return secs[4].v[6] - dcOut;
}

void Amp::computeBias(const std::vector<Sec>& s) {
    bias[0] = s[0].v[0] - s[1].v[1];
    bias[1] = s[1].v[2] - s[2].v[1];
    bias[2] = s[2].v[2] - s[3].v[1];
    bias[3] = s[3].v[2] - s[4].v[1];
    bias[4] = s[4].v[3] - s[4].v[5];
}

void Amp::run() {
    double vGrid = 0, iKnown = 0;
    double fx[2];
    for (int i = 0; i < 5; ++i) {
        Sec& s = secsDC[i];
        fixedInputs(i, 0.0, lowIn, supply, fx);
        solve(s, nullptr, fx, iKnown, vGrid, kDcIter);
        handOver(s, vGrid, iKnown);
    }
    computeBias(secsDC);
}

}  // namespace vex
