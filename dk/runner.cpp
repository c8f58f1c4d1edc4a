#include "dk/runner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dk/dense.h"
#include "dk/simd.h"

namespace dk {

namespace {

// The largest |dv[k]|.
inline double maxAbs(const double* dv, int n) {
    double m = 0.0;
    for (int k = 0; k < n; ++k) {
        const double a = std::fabs(dv[k]);
        if (a > m) m = a;
    }
    return m;
}

// Step scale: maxStep / max|dv| when the step (longest entry m) is longer than maxStep.
inline double stepScale(double m, double maxStep) { return m > maxStep ? maxStep / m : 1.0; }

// A zero sparse matrix of the given shape (used for systems that failed to compile).
void zeroCsr(Sys::Csr& c, int rows, int ncols) {
    if (c.rows() == rows && c.ncols == ncols) return;
    c.rowStart.assign(static_cast<std::size_t>(rows) + 1, 0);
    c.col.clear();
    c.val.clear();
    c.ncols = ncols;
    c.dense = false;
    c.full.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// set

void Runner::set(const Sys& s) {
    sys = s;
    const int nx = sys.nx, np = sys.np, nu = sys.nu, ny = sys.ny;
    if (!sys.ok) {
        // A system that failed to compile has empty matrices: run it as an
        // all-zero system of the right shape so that step stays safe.
        zeroCsr(sys.cp, np, nx + nu);
        zeroCsr(sys.ck, np, np);
        zeroCsr(sys.cx, nx, nx + nu + np);
        zeroCsr(sys.cy, ny, nx + nu + np);
        if (static_cast<int>(sys.Mpp.d.size()) != np * np) sys.Mpp = Mat::zeros(np, np);
        if (static_cast<int>(sys.MppT.d.size()) != np * np) sys.MppT = Mat::zeros(np, np);
        if (static_cast<int>(sys.gc.size()) < sys.ncap) sys.gc.resize(sys.ncap, 0.0);
    }
    sys.cp.fin(sys.cp.ncols, true);
    sys.ck.fin(sys.ck.ncols, true);
    sys.foldStep();
    prepareWork();
    buildGroups();
    work_.integDevs.clear();
    for (int d = 0; d < static_cast<int>(devs.size()); ++d)
        if (devs[d].integ) work_.integDevs.push_back(d);
    setHalfT();
}

bool Runner::retune(const Sys& s) {
    if (!sys.ok || !s.ok || !sameShape(sys, s)) return false;
    for (auto m : {&Sys::Mxx, &Sys::Mxu, &Sys::Mxp, &Sys::Mpx, &Sys::Mpu, &Sys::Mpp, &Sys::Myx, &Sys::Myu, &Sys::Myp})
        sys.*m = s.*m;
    sys.gc = s.gc;
    sys.gl = s.gl;
    sys.T = s.T;
    if (!sys.refresh()) return false;
    prepareWork();
    fillGroupK();
    forgetFactors();
    setHalfT();
    return true;
}

bool Runner::recompile(const Net& net, double fs, CompileWork& w, const double* scale, double tol) {
    if (!compileInto(sys, net, fs, w, scale, tol)) return false;
    fillGroupK();
    forgetFactors();
    setHalfT();
    return true;
}

bool Runner::sameShape(const Sys& a, const Sys& b) {
    if (a.nn != b.nn || a.nx != b.nx || a.np != b.np || a.nu != b.nu || a.ny != b.ny || a.ncap != b.ncap ||
        a.gc.size() != b.gc.size() || a.gl.size() != b.gl.size())
        return false;
    for (std::size_t k = 0; k < a.gl.size(); ++k)
        if (a.gl[k].d.size() != b.gl[k].d.size()) return false;
    for (auto m : {&Sys::Mxx, &Sys::Mxu, &Sys::Mxp, &Sys::Mpx, &Sys::Mpu, &Sys::Mpp, &Sys::Myx, &Sys::Myu, &Sys::Myp})
        if ((a.*m).rows != (b.*m).rows || (a.*m).cols != (b.*m).cols || (a.*m).d.size() != (b.*m).d.size())
            return false;
    return true;
}

// Work areas at their sizes, zeroed; x, v and i keep their values when their
// sizes are unchanged (nothing is allocated then).
void Runner::prepareWork() {
    const std::size_t unx = static_cast<std::size_t>(sys.nx), unp = static_cast<std::size_t>(sys.np);
    if (!(x.size() == unx && !x.empty())) x.assign(unx, 0.0);
    if (!(v.size() == unp && i.size() == unp)) {
        v.assign(unp, 0.0);
        i.assign(unp, 0.0);
    }
    Ports& pt = ports_;
    pt.p.assign(unp, 0.0);
    pt.dv.assign(unp, 0.0);
    pt.vSave.assign(unp, 0.0);
    pt.F.assign(unp, 0.0);
    pt.r.assign(unp, 0.0);
    pt.iOld.assign(unp, 0.0);
    if (pt.J.size() != unp * 16) pt.J.assign(unp * 16, 0.0);
    Work& w = work_;
    w.next.assign(unx + static_cast<std::size_t>(sys.cy.rows()), 0.0);
    w.A.assign(unp * unp, 0.0);
    w.z.assign(unx + static_cast<std::size_t>(sys.nu) + unp, 0.0);
    w.Ki.assign(unp, 0.0);
    vPrev = v;
    w.vPrev2 = v;
    w.vGuess = v;
    w.holdGuess = false;
    w.pPrev.assign(unp, 0.0);
    w.piv.assign(unp, 0);
    w.changedPort.assign(unp, 0);
    w.changedDi.assign(unp, 0.0);
}

// Device and port lists of the groups and the all-group, their LU storage
// and K on their ports.
void Runner::buildGroups() {
    const int nd = static_cast<int>(devs.size());
    int G = 0;
    if (nd > 0) {
        const int m = std::min(nd, static_cast<int>(groupOf.size()));
        G = 1;
        for (int d = 0; d < m; ++d) G = std::max(G, groupOf[d] + 1);
    }
    groups_.assign(static_cast<std::size_t>(G) + 1, Group{});
    for (int d = 0; d < nd; ++d) {
        int g = d < static_cast<int>(groupOf.size()) ? groupOf[d] : 0;
        if (g < 0) g = 0;
        for (int gg : {g, G}) {
            Group& grp = groups_[gg];
            grp.devs.push_back(d);
            for (int k = 0; k < devs[d].np; ++k) grp.ports.push_back(devs[d].port + k);
            grp.blk.push_back(Blk{devs[d].port, devs[d].np});
        }
    }
    for (Group& grp : groups_) {
        const std::size_t n = grp.ports.size();
        grp.first = n > 0 ? grp.ports[0] : -1;
        for (std::size_t k = 1; k < n && grp.first >= 0; ++k)
            if (grp.ports[k] != grp.ports[0] + static_cast<int>(k)) grp.first = -1;
        grp.A.assign(n * n, 0.0);
        grp.piv.assign(n, 0);
        grp.KT.assign(n * (n + n % 2), 0.0);
        // The identity of I - K J: row d, column of local port c of a device
        // block with first port e, where d == e + c.
        int co = 0;
        for (const Blk& b : grp.blk) {
            for (std::size_t rd = 0; rd < n; ++rd)
                for (int cc = 0; cc < b.np; ++cc)
                    if (grp.ports[rd] == b.port + cc) grp.eye.push_back(static_cast<int>(rd * n) + co + cc);
            co += b.np;
        }
    }
    nGroups_ = G;
    fillGroupK();
}

// K restricted to each group's ports, column-major with the row count padded
// to even (zero rows), for buildA.
void Runner::fillGroupK() {
    const double* K = sys.Mpp.d.data();
    const std::size_t np = static_cast<std::size_t>(sys.np);
    for (Group& grp : groups_) {
        const std::vector<int>& P = grp.ports;
        const std::size_t n = P.size(), m = n + n % 2;
        for (std::size_t rd = 0; rd < n; ++rd)
            for (std::size_t cd = 0; cd < n; ++cd) grp.KT[cd * m + rd] = K[static_cast<std::size_t>(P[rd]) * np + P[cd]];
    }
}

void Runner::setHalfT() {
    for (int d : work_.integDevs) devs[d].halfT = sys.T / 2.0;
}

void Runner::setGroupSolver(int g, GroupSolver f, std::size_t own, GroupEvaluator e, GroupGuess q) {
    Group& grp = groups_[static_cast<std::size_t>(g)];
    grp.solver = f;
    grp.evaluate = e;
    grp.guess = q;
    grp.own.assign(own, 0.0);
}

// ---------------------------------------------------------------------------
// Device evaluation

namespace {

// A device's N x N Jacobian into its rows of J (16 entries per row).
template <int N>
inline void copyJac(const double* jt, double* Jr) {
    for (int k = 0; k < N; ++k)
        for (int c = 0; c < N; ++c) Jr[k * 16 + c] = jt[k * N + c];
}

// Columns j .. j+B-1 of r += sum over the changed currents, in their order,
// of di * (row a of K^T): the B partial results stay in registers over all
// currents (two per SSE2 register), each entry summed in the same order as
// one axpy per current would.
template <int B>
inline void addColumns(double* __restrict r, const double* __restrict KT, int np, const int* __restrict a,
                       const double* __restrict di, int nc, int j) {
    if constexpr (B == 1) {
        double acc = r[j];
        for (int q = 0; q < nc; ++q) acc += di[q] * KT[static_cast<std::size_t>(a[q]) * np + j];
        r[j] = acc;
    } else {
        V2 acc[B / 2];
        for (int h = 0; h < B / 2; ++h) acc[h] = loadV2(r + j + 2 * h);
        for (int q = 0; q < nc; ++q) {
            const double* col = KT + static_cast<std::size_t>(a[q]) * np + j;
            const V2 d = splat(di[q]);
            for (int h = 0; h < B / 2; ++h) acc[h] += d * loadV2(col + 2 * h);
        }
        for (int h = 0; h < B / 2; ++h) {
            r[j + 2 * h] = acc[h][0];
            r[j + 2 * h + 1] = acc[h][1];
        }
    }
}

}  // namespace

inline void Runner::evalDev(int d) {
    const Dev& dev = devs[d];
    double jt[256];
    devFn(dev, v.data() + dev.port, i.data() + dev.port, jt);
    double* Jr = ports_.J.data() + static_cast<std::size_t>(dev.port) * 16;
    switch (dev.np) {
        case 1: copyJac<1>(jt, Jr); break;
        case 2: copyJac<2>(jt, Jr); break;
        case 3: copyJac<3>(jt, Jr); break;
        default:
            for (int k = 0; k < dev.np; ++k)
                for (int c = 0; c < dev.np; ++c) Jr[k * 16 + c] = jt[k * dev.np + c];
            break;
    }
}

// Group by group (every device is in one), through a group's own
// evaluation where it has one.
void Runner::evalAll() {
    if (!devFn) return;
    for (int g = 0; g < nGroups_; ++g) {
        Group& grp = groups_[g];
        if (grp.evaluate) {
            GroupSolve call{*this, grp, ports_, stats_, g, sweepLimits()};
            grp.evaluate(call);
        } else {
            for (int d : grp.devs) evalDev(d);
        }
    }
}

void Runner::evalGroup(int g) {
    const Group& grp = groups_[g];
    const std::vector<int>& P = grp.ports;
    const int n = static_cast<int>(P.size());
    double* ip = i.data();
    double* io = ports_.iOld.data();
    for (int k = 0; k < n; ++k) io[P[k]] = ip[P[k]];
    if (devFn)
        for (int d : grp.devs) evalDev(d);
    addChangedCurrents(g);
}

void Runner::tangentGroup(int g, const double* step) {
    const Group& grp = groups_[g];
    const std::vector<int>& P = grp.ports;
    const int n = static_cast<int>(P.size());
    double* ip = i.data();
    double* io = ports_.iOld.data();
    for (int k = 0; k < n; ++k) io[P[k]] = ip[P[k]];
    const double* Jp = ports_.J.data();
    int co = 0;
    for (const Blk& b : grp.blk) {
        for (int k = 0; k < b.np; ++k) {
            const double* row = Jp + static_cast<std::size_t>(b.port + k) * 16;
            double di = 0.0;
            for (int c = 0; c < b.np; ++c) di += row[c] * step[co + c];
            ip[b.port + k] += di;
        }
        co += b.np;
    }
    addChangedCurrents(g);
}

void Runner::addChangedCurrents(int g) {
    const std::vector<int>& P = groups_[g].ports;
    const int n = static_cast<int>(P.size());
    const double* ip = i.data();
    const double* io = ports_.iOld.data();
    int* changedPort = work_.changedPort.data();
    double* changedDi = work_.changedDi.data();
    // r += (i[a] - iOld[a]) * column a of K (row a of K^T) for every changed current.
    int nc = 0;
    for (int k = 0; k < n; ++k) {
        const int a = P[k];
        const double di = ip[a] - io[a];
        if (di == 0.0) continue;  // NaN counts as changed
        changedPort[nc] = a;
        changedDi[nc] = di;
        ++nc;
    }
    if (nc == 0) return;
    const int np = sys.np;
    const double* KT = sys.MppT.d.data();
    const int* ca = changedPort;
    const double* cd = changedDi;
    double* rp = ports_.r.data();
    int j = 0;
    for (; j + 8 <= np; j += 8) addColumns<8>(rp, KT, np, ca, cd, nc, j);
    if (j + 4 <= np) {
        addColumns<4>(rp, KT, np, ca, cd, nc, j);
        j += 4;
    }
    if (j + 2 <= np) {
        addColumns<2>(rp, KT, np, ca, cd, nc, j);
        j += 2;
    }
    if (j < np) addColumns<1>(rp, KT, np, ca, cd, nc, j);
}

double Runner::groupRes(int g) {
    const std::vector<int>& P = groups_[g].ports;
    const int n = static_cast<int>(P.size());
    const double* r = ports_.r.data();
    double* F = ports_.F.data();
    // The largest |F| and whether any is NaN, kept apart: two selects without
    // branches (the winner of each comparison is hard to predict).
    double res = 0.0;
    bool nan = false;
    for (int k = 0; k < n; ++k) {
        const int a = P[k];
        const double f = v[a] - r[a];
        F[a] = f;
        const double af = std::fabs(f);
        res = af > res ? af : res;
        nan |= af != af;
    }
    return nan ? std::numeric_limits<double>::quiet_NaN() : res;
}

namespace {

// Columns co .. co+M-1 of a Newton matrix for one device block (first port e)
// with a compile-time port count M, without the identity (added by buildA),
// two rows at a time: KT holds K on the group's ports column-major with a row
// count padded to even (stride m), so the products of two rows share one
// register. Entry (d, c) = 0 - s with s = sum over k ascending of
// K[d][e + k] * J[e + k][c], starting from 0.
template <int M>
inline void blockCols(const double* KT, int m, const double* Jp, int n, int e, int co, double* dst) {
    V2 jb[M][M];
    for (int k = 0; k < M; ++k)
        for (int c = 0; c < M; ++c) jb[k][c] = splat(Jp[static_cast<std::size_t>(e + k) * 16 + c]);
    for (int rd = 0; rd < n; rd += 2) {
        const double* kc = KT + static_cast<std::size_t>(co) * m + rd;
        double* out = dst + static_cast<std::size_t>(rd) * n + co;
        for (int c = 0; c < M; ++c) {
            V2 s = splat(0.0);
            for (int k = 0; k < M; ++k) s += loadV2a(kc + static_cast<std::size_t>(k) * m) * jb[k][c];
            const V2 a = splat(0.0) - s;
            out[c] = a[0];
            if (rd + 1 < n) out[n + c] = a[1];
        }
    }
}

// The same for any port count up to 16, one row at a time.
inline void blockColsAny(const double* KT, int m, const double* Jp, int n, int e, int np, int co, double* dst) {
    for (int rd = 0; rd < n; ++rd) {
        double* out = dst + static_cast<std::size_t>(rd) * n + co;
        for (int c = 0; c < np; ++c) {
            double s = 0.0;
            for (int k = 0; k < np; ++k)
                s += KT[static_cast<std::size_t>(co + k) * m + rd] * Jp[static_cast<std::size_t>(e + k) * 16 + c];
            out[c] = 0.0 - s;
        }
    }
}

}  // namespace

void Runner::buildA(int g, double* dst) {
    const Group& grp = groups_[g];
    const std::vector<Blk>& B = grp.blk;
    const int n = static_cast<int>(grp.ports.size());
    const int m = n + n % 2;
    const double* KT = grp.KT.data();
    const double* Jp = ports_.J.data();
    int co = 0;
    for (const Blk& b : B) {
        switch (b.np) {
            case 1: blockCols<1>(KT, m, Jp, n, b.port, co, dst); break;
            case 2: blockCols<2>(KT, m, Jp, n, b.port, co, dst); break;
            case 3: blockCols<3>(KT, m, Jp, n, b.port, co, dst); break;
            case 4: blockCols<4>(KT, m, Jp, n, b.port, co, dst); break;
            default: blockColsAny(KT, m, Jp, n, b.port, b.np, co, dst); break;
        }
        co += b.np;
    }
    // (0 - s) + 1 is exactly 1 - s.
    for (int at : grp.eye) dst[at] += 1.0;
}

// ---------------------------------------------------------------------------
// solveGroup

namespace {

// The rescue's limits: many damped steps from the previous sample's
// solution, where the full-length steps of the other phases diverged. The
// line search halves a step up to five times, so a step of up to 100 V
// still tries 3 V; shorter steps only add iterations where a transformer
// plate has hundreds of volts to cross (a sample of the power amp driven
// hard took 190 iterations at 10 V, 120 at 100 V).
constexpr Limits RESCUE{60, 100.0, true};
constexpr int RESCUE_ATTEMPTS = 4;

}  // namespace

// Newton iteration on the group's ports: residual, factorisation, step,
// evaluation, until the residual is below tol or the passes run out. In
// reuse mode (groups that keep their factorisation, never with the line
// search) the group's stored factorisation serves while the residual
// contracts; otherwise every pass factorises afresh.
double Runner::solveGroup(int g, const Limits& lim) {
    Group& grp = groups_[g];
    const std::vector<int>& P = grp.ports;
    const int n = static_cast<int>(P.size());
    const bool reuse = !lim.lineSearch && keepsFactors(n);
    const double* F = ports_.F.data();
    double* dv = ports_.dv.data();
    double result = 0.0;
    Reuse mem;
    for (int pass = 0;;) {
        const double res = groupRes(g);
        if (pass == 0) result = res;
        if (res >= 1e30) {
            ++stats_.fails;
            if (reuse) grp.luValid = false;
            return res;
        }
        if (res < opt_.tol) return result;
        const int* piv = nullptr;
        const double* LU = reuse ? reusedFactors(g, res, mem, piv) : freshFactors(g, piv);
        if (!LU) {
            ++stats_.fails;
            return result;
        }
        for (int k = 0; k < n; ++k) dv[k] = -F[P[k]];
        lusAny(n, LU, piv, dv);
        ++stats_.iters;
        if (takeStep(g, lim, res)) return result;
        if (++pass >= lim.maxIter) return result;
    }
}

// Reuse mode: the stored factorisation while the residual contracts by
// contract from pass to pass, else a new one stored. Null when singular.
[[gnu::always_inline]] inline const double* Runner::reusedFactors(int g, double res, Reuse& mem, const int*& piv) {
    Group& grp = groups_[g];
    const int n = static_cast<int>(grp.ports.size());
    if (mem.prevReused && !(res <= opt_.contract * mem.prevRes)) grp.luValid = false;
    mem.prevRes = res;
    piv = grp.piv.data();
    if (grp.luValid) {
        ++stats_.nReuse;
        mem.prevReused = true;
        return grp.A.data();
    }
    buildA(g, grp.A.data());
    grp.luHeld = luAny(n, grp.A.data(), grp.piv.data());
    if (!grp.luHeld) return nullptr;
    grp.luValid = true;
    ++stats_.nFactor;
    mem.prevReused = false;
    return grp.A.data();
}

// Normal mode: a fresh factorisation in the work area. Null when singular.
[[gnu::always_inline]] inline const double* Runner::freshFactors(int g, const int*& piv) {
    const int n = static_cast<int>(groups_[g].ports.size());
    double* A = work_.A.data();
    buildA(g, A);
    piv = work_.piv.data();
    return luAny(n, A, work_.piv.data()) ? A : nullptr;
}

// Moves the group's ports by the Newton step dv, cut to the limits' longest
// step (or widened, or searched along with the line search), and evaluates
// the devices there. True when the step was short enough to end the solve on
// the tangents.
[[gnu::always_inline]] inline bool Runner::takeStep(int g, const Limits& lim, double res) {
    const std::vector<int>& P = groups_[g].ports;
    const int n = static_cast<int>(P.size());
    const double* dv = ports_.dv.data();
    double* vp = v.data();
    const double m = maxAbs(dv, n);
    const double s = stepScale(m, lim.maxStep);
    if (lim.lineSearch) {
        lineSearch(g, s, res);
        return false;
    }
    if (s < 1.0 && opt_.widenSteps) {
        if (!widenedStep(g, s, res)) lineSearch(g, s, res);
        return false;
    }
    for (int k = 0; k < n; ++k) vp[P[k]] += s * dv[k];
    if (m < opt_.stepTol && s == 1.0) {
        tangentGroup(g, dv);
        return true;
    }
    evalGroup(g);
    return false;
}

// Line search from vSave along s * dv: t = 1, 1/2, ..., 1/32, the first
// that lowers the residual below res, else the last.
void Runner::lineSearch(int g, double s, double res) {
    const std::vector<int>& P = groups_[g].ports;
    const int n = static_cast<int>(P.size());
    const double* dv = ports_.dv.data();
    double* vp = v.data();
    double* vs = ports_.vSave.data();
    for (int k = 0; k < n; ++k) vs[P[k]] = vp[P[k]];
    double t = 1.0;
    for (int trial = 0; trial < 6; ++trial, t *= 0.5) {
        for (int k = 0; k < n; ++k) vp[P[k]] = vs[P[k]] + s * t * dv[k];
        evalGroup(g);
        if (groupRes(g) < res) break;
    }
}

// The Newton step dv of group g at lengths 1, 1/2, 1/4, ... while longer
// than cut (the length maxStep allows): the first that brings the residual
// below res is kept, with the devices evaluated there. False, with v back
// where it was (the currents stand at the last trial; the caller's cut step
// evaluates again), when none does.
bool Runner::widenedStep(int g, double cut, double res) {
    const std::vector<int>& P = groups_[g].ports;
    const int n = static_cast<int>(P.size());
    double* vp = v.data();
    double* vs = ports_.vSave.data();
    const double* dvp = ports_.dv.data();
    for (int k = 0; k < n; ++k) vs[P[k]] = vp[P[k]];
    for (double t = 1.0; t > cut; t *= 0.5) {
        for (int k = 0; k < n; ++k) vp[P[k]] = vs[P[k]] + t * dvp[k];
        evalGroup(g);
        if (groupRes(g) < res) return true;
    }
    for (int k = 0; k < n; ++k) vp[P[k]] = vs[P[k]];
    return false;
}

// After a sample's solve: which guess would have been closer, the parabola
// or the previous solution held. Two ports at a time; a NaN distance is
// passed over, as std::max passes it over.
void Runner::chooseGuess() {
    const int np = sys.np;
    const double* g = work_.vGuess.data();
    const double* h = vPrev.data();
    const double* s = v.data();
    V2 offParabola = splat(0.0), offHeld = splat(0.0);
    int k = 0;
    for (; k + 2 <= np; k += 2) {
        const V2 at = loadV2(s + k);
        const V2 a = absV2(loadV2(g + k) - at), b = absV2(loadV2(h + k) - at);
        offParabola = offParabola < a ? a : offParabola;
        offHeld = offHeld < b ? b : offHeld;
    }
    double p = std::max(offParabola[0], offParabola[1]), q = std::max(offHeld[0], offHeld[1]);
    for (; k < np; ++k) {
        p = std::max(p, std::fabs(g[k] - s[k]));
        q = std::max(q, std::fabs(h[k] - s[k]));
    }
    work_.holdGuess = q < p;
}

bool Runner::keepsFactors(int n) const { return opt_.reuseAll || (opt_.reuseBig && n >= opt_.reuseMin); }

// The held factorisation is of an iterate of an earlier sample (the last
// one that needed a Newton step), near enough to vPrev for a guess. Only
// groups in reuse mode hold one.
void Runner::tangentGuess() {
    const double* pp = ports_.p.data();
    const double* ppv = work_.pPrev.data();
    const double* vpp = vPrev.data();
    double* vp = v.data();
    double* d = ports_.dv.data();
    for (int g = 0; g < nGroups_; ++g) {
        const Group& grp = groups_[g];
        const std::vector<int>& P = grp.ports;
        const int n = static_cast<int>(P.size());
        if (!grp.luHeld) continue;
        if (grp.first >= 0) {
            const int f = grp.first;
            for (int k = 0; k < n; ++k) d[k] = pp[f + k] - ppv[f + k];
        } else {
            for (int k = 0; k < n; ++k) d[k] = pp[P[k]] - ppv[P[k]];
        }
        if (grp.guess) {
            GroupSolve call{*this, groups_[g], ports_, stats_, g, sweepLimits()};
            grp.guess(call, d);
        } else {
            lusAny(n, grp.A.data(), grp.piv.data(), d);
        }
        if (grp.first >= 0) {
            const int f = grp.first;
            for (int k = 0; k < n; ++k) vp[f + k] = vpp[f + k] + d[k];
        } else {
            for (int k = 0; k < n; ++k) vp[P[k]] = vpp[P[k]] + d[k];
        }
    }
}

void Runner::restartHistory() {
    std::copy(v.begin(), v.end(), vPrev.begin());
    std::copy(v.begin(), v.end(), work_.vPrev2.begin());
    work_.holdGuess = false;
    forgetFactors();
}

void Runner::forgetFactors() {
    for (Group& grp : groups_) grp.luValid = grp.luHeld = false;
}

// ---------------------------------------------------------------------------
// step

void Runner::step(const double* u, double* y) {
    guess(u);
    stats_.iters = 0;
    if (!sweepGroups() && !solveWhole()) rescueFromPrevious();
    if (opt_.quadPredict) chooseGuess();
    integrate();
    advance(y);
}

// The fixed part p = cp [x, u], the predicted port voltages and the devices
// evaluated there.
[[gnu::always_inline]] inline void Runner::guess(const double* u) {
    const int nx = sys.nx, nu = sys.nu, np = sys.np;
    double* zp = work_.z.data();
    const double* pp = ports_.p.data();

    // Fresh factorisations each sample for reuseBig.
    if (opt_.reuseBig)
        for (Group& grp : groups_) grp.luValid = false;

    std::copy(x.begin(), x.end(), zp);
    std::copy(u, u + nu, zp + nx);
    sys.cp.apply(zp, ports_.p.data());
    predict();

    // Then the tangent over the ports of the groups that hold a factorisation.
    if (opt_.tangentPredict) {
        tangentGuess();
        std::copy(pp, pp + np, work_.pPrev.begin());
    }
    restartCurrents();
}

// The port voltages from the past samples: linear from two, or with
// quadPredict the parabola through three (at a high oversampled rate the
// port voltages are smooth enough that it starts Newton closer to the
// solution) or, while the parabola misses more than holding does, the last
// solution. vPrev (and vPrev2) move on by a sample.
[[gnu::always_inline]] inline void Runner::predict() {
    const int np = sys.np;
    double* vp = v.data();
    double* vpp = vPrev.data();
    if (opt_.quadPredict) {
        double* vp2 = work_.vPrev2.data();
        double* guess = work_.vGuess.data();
        const bool hold = work_.holdGuess;
        for (int k = 0; k < np; ++k) {
            const double old = vp[k];
            guess[k] = 3.0 * (old - vpp[k]) + vp2[k];
            vp[k] = hold ? old : guess[k];
            vp2[k] = vpp[k];
            vpp[k] = old;
        }
    } else {
        for (int k = 0; k < np; ++k) {
            const double old = vp[k];
            vp[k] = 2.0 * old - vpp[k];
            vpp[k] = old;
        }
    }
}

// Every device evaluated at v; r = p + K i.
[[gnu::always_inline]] inline void Runner::restartCurrents() {
    const int np = sys.np;
    double* rp = ports_.r.data();
    const double* pp = ports_.p.data();
    const double* kip = work_.Ki.data();
    evalAll();
    sys.ck.apply(i.data(), work_.Ki.data());
    for (int k = 0; k < np; ++k) rp[k] = pp[k] + kip[k];
}

// Phase 1, block Gauss-Seidel: up to maxSweeps sweeps over the groups in
// order. Converged when every group's entry residual of a sweep is below
// tol; sweeps then counts the sweeps before that one.
[[gnu::always_inline]] inline bool Runner::sweepGroups() {
    const Limits lim = sweepLimits();
    for (int s = 0; s < opt_.maxSweeps; ++s) {
        double w = 0.0;
        for (int g = 0; g < nGroups_; ++g) {
            const double rg = solveInSweep(g, lim);
            if (rg > w || rg != rg) w = rg;  // a NaN stays
        }
        if (w < opt_.tol) {
            stats_.sweeps = s;
            return true;
        }
    }
    return false;
}

[[gnu::always_inline]] inline double Runner::solveInSweep(int g, const Limits& lim) {
    Group& grp = groups_[g];
    if (!grp.solver) return solveGroup(g, lim);
    GroupSolve call{*this, grp, ports_, stats_, g, lim};
    return grp.solver(call);
}

// Phase 2: the whole system at once, up to maxFull times (with the line
// search when damped).
[[gnu::always_inline]] inline bool Runner::solveWhole() {
    const Limits lim{opt_.maxIter, opt_.maxStep, opt_.damped};
    for (int a = 0; a < opt_.maxFull; ++a) {
        if (solveGroup(nGroups_, lim) < opt_.tol) {
            stats_.sweeps = opt_.maxSweeps + a;
            return true;
        }
    }
    return false;
}

// Phase 3: damped steps from the previous sample's solution. The sample
// goes on with whatever v and i it reaches; one that does not converge
// counts as a failure.
[[gnu::always_inline]] inline void Runner::rescueFromPrevious() {
    std::copy(vPrev.begin(), vPrev.end(), v.begin());
    restartCurrents();
    double res = 0.0;
    int a = 0;
    while (a < RESCUE_ATTEMPTS) {
        res = solveGroup(nGroups_, RESCUE);
        ++a;
        if (res < opt_.tol) break;
    }
    stats_.sweeps = opt_.maxSweeps + opt_.maxFull + a;  // every attempt of the sample so far
    if (!(res < opt_.tol)) ++stats_.fails;
}

// The flux and play accumulators of the integrating devices.
[[gnu::always_inline]] inline void Runner::integrate() {
    const double* vp = v.data();
    for (int d : work_.integDevs) {
        Dev& dev = devs[d];
        const double vn = vp[dev.port];
        const double dl = (dev.vPrev + vn) * dev.halfT;
        const int nPlay = std::min(dev.nPlay, 8);
        for (int k = 0; k < nPlay; ++k) dev.play[k] = std::max(std::min(dev.play[k] + dl, dev.lim[k]), -dev.lim[k]);
        dev.flux += dl;
        dev.vPrev = vn;
    }
}

// The next sample's states and the outputs from [x, u, i], one product
// (Sys::foldStep).
[[gnu::always_inline]] inline void Runner::advance(double* y) {
    const int nx = sys.nx;
    double* zp = work_.z.data();
    const double* next = work_.next.data();
    std::copy(i.begin(), i.end(), zp + nx + sys.nu);
    sys.cn.apply(zp, work_.next.data());
    std::copy(next, next + nx, x.begin());
    std::copy(next + nx, next + nx + sys.cy.rows(), y);
}

}  // namespace dk
