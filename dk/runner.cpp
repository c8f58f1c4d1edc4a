#include "dk/runner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dk/dense.h"
#include "dk/v2.h"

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
    sys.cx.fin(sys.cx.ncols, true);
    sys.cy.fin(sys.cy.ncols, true);
    prepareWork();
    buildGroups();
    integDevs.clear();
    for (int d = 0; d < static_cast<int>(devs.size()); ++d)
        if (devs[d].integ) integDevs.push_back(d);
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
    vx.assign(unx, 0.0);
    p.assign(unp, 0.0);
    A.assign(unp * unp, 0.0);
    dv.assign(unp, 0.0);
    vSave.assign(unp, 0.0);
    F.assign(unp, 0.0);
    r.assign(unp, 0.0);
    iOld.assign(unp, 0.0);
    z.assign(unx + static_cast<std::size_t>(sys.nu) + unp, 0.0);
    Ki.assign(unp, 0.0);
    if (J.size() != unp * 16) J.assign(unp * 16, 0.0);
    vPrev = v;
    vPrev2 = v;
    vGuess = v;
    holdGuess = false;
    pPrev.assign(unp, 0.0);
    pivWork_.assign(unp, 0);
    changedPort_.assign(unp, 0);
    changedDi_.assign(unp, 0.0);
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
    groupDevs.assign(static_cast<std::size_t>(G) + 1, {});
    groupPorts.assign(static_cast<std::size_t>(G) + 1, {});
    groupBlk.assign(static_cast<std::size_t>(G) + 1, {});
    for (int d = 0; d < nd; ++d) {
        int g = d < static_cast<int>(groupOf.size()) ? groupOf[d] : 0;
        if (g < 0) g = 0;
        for (int gg : {g, G}) {
            groupDevs[gg].push_back(d);
            for (int k = 0; k < devs[d].np; ++k) groupPorts[gg].push_back(devs[d].port + k);
            groupBlk[gg].push_back(Blk{devs[d].port, devs[d].np});
        }
    }
    groupA.assign(static_cast<std::size_t>(G) + 1, {});
    groupPiv.assign(static_cast<std::size_t>(G) + 1, {});
    groupKT_.assign(static_cast<std::size_t>(G) + 1, {});
    groupEye_.assign(static_cast<std::size_t>(G) + 1, {});
    for (int g = 0; g <= G; ++g) {
        const std::size_t n = groupPorts[g].size();
        groupA[g].assign(n * n, 0.0);
        groupPiv[g].assign(n, 0);
        groupKT_[g].assign(n * (n + n % 2), 0.0);
        // The identity of I - K J: row d, column of local port c of a device
        // block with first port e, where d == e + c.
        int co = 0;
        for (const Blk& b : groupBlk[g]) {
            for (std::size_t rd = 0; rd < n; ++rd)
                for (int cc = 0; cc < b.np; ++cc)
                    if (groupPorts[g][rd] == b.port + cc) groupEye_[g].push_back(static_cast<int>(rd * n) + co + cc);
            co += b.np;
        }
    }
    luValid.assign(static_cast<std::size_t>(G) + 1, 0);
    luHeld_.assign(static_cast<std::size_t>(G) + 1, 0);
    nGroups_ = G;
    fillGroupK();
}

// K restricted to each group's ports, column-major with the row count padded
// to even (zero rows), for buildA.
void Runner::fillGroupK() {
    const double* K = sys.Mpp.d.data();
    const std::size_t np = static_cast<std::size_t>(sys.np);
    for (int g = 0; g <= nGroups_; ++g) {
        const std::vector<int>& P = groupPorts[g];
        const std::size_t n = P.size(), m = n + n % 2;
        for (std::size_t rd = 0; rd < n; ++rd)
            for (std::size_t cd = 0; cd < n; ++cd) groupKT_[g][cd * m + rd] = K[static_cast<std::size_t>(P[rd]) * np + P[cd]];
    }
}

void Runner::setHalfT() {
    for (int d : integDevs) devs[d].halfT = sys.T / 2.0;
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
    double* Jr = J.data() + static_cast<std::size_t>(dev.port) * 16;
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

void Runner::evalAll() {
    if (!devFn) return;
    const int nd = static_cast<int>(devs.size());
    for (int d = 0; d < nd; ++d) evalDev(d);
}

void Runner::evalGroup(int g) {
    const std::vector<int>& P = groupPorts[g];
    const int n = static_cast<int>(P.size());
    double* ip = i.data();
    double* io = iOld.data();
    for (int k = 0; k < n; ++k) io[P[k]] = ip[P[k]];
    if (devFn)
        for (int d : groupDevs[g]) evalDev(d);
    addChangedCurrents(g);
}

void Runner::tangentGroup(int g, const double* step) {
    const std::vector<int>& P = groupPorts[g];
    const int n = static_cast<int>(P.size());
    double* ip = i.data();
    double* io = iOld.data();
    for (int k = 0; k < n; ++k) io[P[k]] = ip[P[k]];
    const double* Jp = J.data();
    int co = 0;
    for (const Blk& b : groupBlk[g]) {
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
    const std::vector<int>& P = groupPorts[g];
    const int n = static_cast<int>(P.size());
    const double* ip = i.data();
    const double* io = iOld.data();
    // r += (i[a] - iOld[a]) * column a of K (row a of K^T) for every changed current.
    int nc = 0;
    for (int k = 0; k < n; ++k) {
        const int a = P[k];
        const double di = ip[a] - io[a];
        if (di == 0.0) continue;  // NaN counts as changed
        changedPort_[nc] = a;
        changedDi_[nc] = di;
        ++nc;
    }
    if (nc == 0) return;
    const int np = sys.np;
    const double* KT = sys.MppT.d.data();
    const int* ca = changedPort_.data();
    const double* cd = changedDi_.data();
    double* rp = r.data();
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
    const std::vector<int>& P = groupPorts[g];
    const int n = static_cast<int>(P.size());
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
    const std::vector<Blk>& B = groupBlk[g];
    const int n = static_cast<int>(groupPorts[g].size());
    const int m = n + n % 2;
    const double* KT = groupKT_[g].data();
    const double* Jp = J.data();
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
    for (int at : groupEye_[g]) dst[at] += 1.0;
}

// ---------------------------------------------------------------------------
// solveGroup

double Runner::solveGroup(int g) {
    const std::vector<int>& P = groupPorts[g];
    const int n = static_cast<int>(P.size());
    const int* Pp = P.data();
    double* vp = v.data();
    double* Fp = F.data();
    double* dvp = dv.data();
    double result = 0.0;
    int pass = 0;

    if (!rescue && keepsFactors(n)) {
        // Reuse mode: keep the group's factorisation while the residual contracts.
        double* GA = groupA[g].data();
        int* GP = groupPiv[g].data();
        bool prevReused = false;
        double prevRes = 0.0;
        for (;;) {
            const double res = groupRes(g);
            if (pass == 0) result = res;
            if (res >= 1e30) {
                result = res;
                ++fails;
                luValid[g] = 0;
                return result;
            }
            if (res < tol) return result;
            if (prevReused && !(res <= contract * prevRes)) luValid[g] = 0;
            prevRes = res;
            if (luValid[g]) {
                ++nReuse;
                prevReused = true;
            } else {
                buildA(g, GA);
                luHeld_[g] = luAny(n, GA, GP);
                if (!luHeld_[g]) {
                    ++fails;
                    return result;
                }
                luValid[g] = 1;
                ++nFactor;
                prevReused = false;
            }
            for (int k = 0; k < n; ++k) dvp[k] = -Fp[Pp[k]];
            lusAny(n, GA, GP, dvp);
            const double m = maxAbs(dvp, n);
            const double s = stepScale(m, maxStep);
            if (s < 1.0 && widenSteps && widenedStep(g, s, res)) {
                ++iters;
                if (++pass >= maxIter) return result;
                continue;
            }
            for (int k = 0; k < n; ++k) vp[Pp[k]] += s * dvp[k];
            ++iters;
            if (m < stepTol && s == 1.0) {
                tangentGroup(g, dvp);
                return result;
            }
            evalGroup(g);
            if (++pass >= maxIter) return result;
        }
    }

    // Normal mode: fresh factorisation every iteration.
    double* Ap = A.data();
    int* piv = pivWork_.data();
    for (;;) {
        const double res = groupRes(g);
        if (pass == 0) result = res;
        if (res >= 1e30) {
            result = res;
            ++fails;
            return result;
        }
        if (res < tol) return result;
        buildA(g, Ap);
        for (int k = 0; k < n; ++k) dvp[k] = -Fp[Pp[k]];
        if (!luAny(n, Ap, piv)) {
            ++fails;
            return result;
        }
        lusAny(n, Ap, piv, dvp);
        const double m = maxAbs(dvp, n);
        const double s = stepScale(m, maxStep);
        if (!rescue) {
            if (!(s < 1.0 && widenSteps && widenedStep(g, s, res))) {
                for (int k = 0; k < n; ++k) vp[Pp[k]] += s * dvp[k];
                if (m < stepTol && s == 1.0) {
                    tangentGroup(g, dvp);
                    ++iters;
                    return result;
                }
                evalGroup(g);
            }
        } else {
            // Line search from vSave along s * dv: t = 1, 1/2, ..., 1/32.
            double* vs = vSave.data();
            for (int k = 0; k < n; ++k) vs[Pp[k]] = vp[Pp[k]];
            double t = 1.0;
            for (int trial = 0; trial < 6; ++trial, t *= 0.5) {
                for (int k = 0; k < n; ++k) vp[Pp[k]] = vs[Pp[k]] + s * t * dvp[k];
                evalGroup(g);
                if (groupRes(g) < res) break;
            }
        }
        ++iters;
        if (++pass >= maxIter) return result;
    }
}

// The Newton step dv of group g at lengths 1, 1/2, 1/4, ... while longer
// than cut (the length maxStep allows): the first that brings the residual
// below res is kept, with the devices evaluated there. False, with v back
// where it was (the currents stand at the last trial; the caller's cut step
// evaluates again), when none does.
bool Runner::widenedStep(int g, double cut, double res) {
    const std::vector<int>& P = groupPorts[g];
    const int n = static_cast<int>(P.size());
    double* vp = v.data();
    double* vs = vSave.data();
    const double* dvp = dv.data();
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
// or the previous solution held.
void Runner::chooseGuess() {
    double offParabola = 0.0, offHeld = 0.0;
    for (int k = 0; k < sys.np; ++k) {
        offParabola = std::max(offParabola, std::fabs(vGuess[k] - v[k]));
        offHeld = std::max(offHeld, std::fabs(vPrev[k] - v[k]));
    }
    holdGuess = offHeld < offParabola;
}

bool Runner::keepsFactors(int n) const { return reuseAll || (reuseBig && n >= reuseMin); }

// The held factorisation is of an iterate of an earlier sample (the last
// one that needed a Newton step), near enough to vPrev for a guess. Only
// groups in reuse mode hold one.
void Runner::tangentGuess() {
    const double* pp = p.data();
    const double* ppv = pPrev.data();
    const double* vpp = vPrev.data();
    double* vp = v.data();
    double* d = dv.data();
    for (int g = 0; g < nGroups_; ++g) {
        const std::vector<int>& P = groupPorts[g];
        const int n = static_cast<int>(P.size());
        if (!luHeld_[g]) continue;
        for (int k = 0; k < n; ++k) d[k] = pp[P[k]] - ppv[P[k]];
        lusAny(n, groupA[g].data(), groupPiv[g].data(), d);
        for (int k = 0; k < n; ++k) vp[P[k]] = vpp[P[k]] + d[k];
    }
}

void Runner::restartHistory() {
    std::copy(v.begin(), v.end(), vPrev.begin());
    std::copy(v.begin(), v.end(), vPrev2.begin());
    holdGuess = false;
    forgetFactors();
}

void Runner::forgetFactors() {
    std::fill(luValid.begin(), luValid.end(), 0);
    std::fill(luHeld_.begin(), luHeld_.end(), 0);
}

// ---------------------------------------------------------------------------
// step

void Runner::step(const double* u, double* y) {
    const int nx = sys.nx, nu = sys.nu, np = sys.np;
    const int G = nGroups_;
    double* zp = z.data();
    double* vp = v.data();
    double* vpp = vPrev.data();
    double* rp = r.data();
    const double* pp = p.data();
    const double* kip = Ki.data();

    // 1. fresh factorisations each sample for reuseBig
    if (reuseBig)
        for (int g = 0; g <= G; ++g) luValid[g] = 0;

    // 2. p = cp * [x, u]
    for (int k = 0; k < nx; ++k) zp[k] = x[k];
    for (int k = 0; k < nu; ++k) zp[nx + k] = u[k];
    sys.cp.apply(zp, p.data());

    // 3. prediction: linear from two samples, or with quadPredict the
    // parabola through three (at a high oversampled rate the port voltages
    // are smooth enough that it starts Newton closer to the solution) or,
    // while the parabola misses more than holding does, the last solution
    if (quadPredict) {
        double* vp2 = vPrev2.data();
        double* guess = vGuess.data();
        for (int k = 0; k < np; ++k) {
            const double old = vp[k];
            guess[k] = 3.0 * (old - vpp[k]) + vp2[k];
            vp[k] = holdGuess ? old : guess[k];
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

    // and the tangent over the ports of the groups that hold a factorisation
    if (tangentPredict) {
        tangentGuess();
        std::copy(pp, pp + np, pPrev.begin());
    }

    // 4. evaluate all devices; r = p + K i
    evalAll();
    sys.ck.apply(i.data(), Ki.data());
    for (int k = 0; k < np; ++k) rp[k] = pp[k] + kip[k];

    // 5. phase 1: block Gauss-Seidel sweeps
    iters = 0;
    bool done = false;
    for (int s = 0; s < maxSweeps && !done; ++s) {
        double w = 0.0;
        for (int g = 0; g < G; ++g) {
            const double rg = solveGroup(g);
            if (rg > w || rg != rg) w = rg;  // a NaN stays
        }
        if (w < tol) {
            sweeps = s;
            done = true;
        }
    }

    // 6. phase 2: whole system
    if (!done) {
        rescue = damped;
        for (int a = 0; a < maxFull; ++a) {
            if (solveGroup(G) < tol) {
                rescue = false;
                sweeps = maxSweeps + a;
                done = true;
                break;
            }
        }
    }

    // 7. phase 3: damped rescue from the previous sample's solution
    if (!done) {
        rescue = false;
        for (int k = 0; k < np; ++k) vp[k] = vpp[k];
        evalAll();
        sys.ck.apply(i.data(), Ki.data());
        for (int k = 0; k < np; ++k) rp[k] = pp[k] + kip[k];
        const int saveIter = maxIter;
        const double saveStep = maxStep;
        rescue = true;
        maxIter = 60;
        maxStep = 10.0;
        double res = 0.0;
        int a = 0;
        while (a < 4) {
            res = solveGroup(G);
            ++a;
            if (res < tol) break;
        }
        rescue = false;
        maxIter = saveIter;
        maxStep = saveStep;
        sweeps = maxSweeps + maxFull + a;  // every attempt of the sample so far
        if (!(res < tol)) ++fails;
    }

    if (quadPredict) chooseGuess();

    // 8. integrating devices
    for (int d : integDevs) {
        Dev& dev = devs[d];
        const double vn = vp[dev.port];
        const double dl = (dev.vPrev + vn) * dev.halfT;
        const int nPlay = std::min(dev.nPlay, 8);
        for (int k = 0; k < nPlay; ++k) dev.play[k] = std::max(std::min(dev.play[k] + dl, dev.lim[k]), -dev.lim[k]);
        dev.flux += dl;
        dev.vPrev = vn;
    }

    // 9. outputs
    for (int k = 0; k < np; ++k) zp[nx + nu + k] = i[k];
    sys.cx.apply(zp, vx.data());
    sys.cy.apply(zp, y);

    // 10. states
    const int ncap = sys.ncap;
    const double* gc = sys.gc.data();
    const double* vxp = vx.data();
    double* xp = x.data();
    for (int k = 0; k < ncap; ++k) xp[k] = -(2.0 * gc[k] * vxp[k] + xp[k]);
    const int nl = static_cast<int>(sys.gl.size());
    for (int s = 0; s < nl; ++s) {
        const Mat& Y = sys.gl[s];
        const int m = Y.rows, o = sys.lofs[s];
        for (int a = 0; a < m; ++a) {
            double acc = 0.0;
            for (int b = 0; b < m; ++b) acc += Y.d[static_cast<std::size_t>(a) * m + b] * vxp[o + b];
            xp[o + a] = xp[o + a] + 2.0 * acc;
        }
    }
}

}  // namespace dk
