#include "reverb/reverb_circuit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "dk/dense.h"

namespace trev {

// ---------------------------------------------------------------------------
// Clipping device

void devFn(const dk::Dev& dev, const double* v, double* i, double* J) {
    const double L = *static_cast<const double*>(dev.data);
    const double u1 = (v[0] - L) / 0.002;
    const double u2 = (-v[0] - L) / 0.002;
    // softplus sp(u) = ln(1 + e^u) and its derivative, the logistic s(u)
    auto sp = [](double u, double& s) {
        if (u > 35) {
            s = 1;
            return u;
        }
        if (u < -40) {
            s = 0;
            return 0.0;
        }
        const double e = std::exp(u);
        s = e / (1 + e);
        return std::log1p(e);
    };
    double s1, s2;
    const double p1 = sp(u1, s1);
    const double p2 = sp(u2, s2);
    i[0] = 20 * (p1 - p2);
    J[0] = 10000 * (s1 + s2);
}

// ---------------------------------------------------------------------------
// Copying

// Copies every field (keep this list complete when fields are added), then
// points the devices at this object's own clipLevel.
Rev::Rev(const Rev& o) { *this = o; }

Rev& Rev::operator=(const Rev& o) {
    if (this == &o) return *this;
    rMix = o.rMix;
    rSend = o.rSend;
    cIn1 = o.cIn1;
    rSrc = o.rSrc;
    cIn2 = o.cIn2;
    rIn = o.rIn;
    rRet = o.rRet;
    rLoad = o.rLoad;
    rDivTop = o.rDivTop;
    rDivBot = o.rDivBot;
    rFbLeg = o.rFbLeg;
    rFbShunt = o.rFbShunt;
    cFbShunt = o.cFbShunt;
    rFb = o.rFb;
    cFb = o.cFb;
    rOutA = o.rOutA;
    rOutB = o.rOutB;
    rSense = o.rSense;
    lDrive = o.lDrive;
    rPickSrc = o.rPickSrc;
    lPickup = o.lPickup;
    rPickLoad = o.rPickLoad;
    cPickLoad = o.cPickLoad;
    rRecFb = o.rRecFb;
    cRecFb = o.cRecFb;
    rRecLeg = o.rRecLeg;
    cRecLeg = o.cRecLeg;
    cOut = o.cOut;
    rOut = o.rOut;
    potLevel = o.potLevel;
    opGain = o.opGain;
    opRout = o.opRout;
    opSwing = o.opSwing;
    params = o.params;
    fs = o.fs;
    level = o.level;
    levelTarget = o.levelTarget;
    nonlinearity = o.nonlinearity;
    linear = o.linear;
    active = o.active;
    glideCount = o.glideCount;
    net = o.net;
    runner = o.runner;
    devs = o.devs;
    clipLevel = o.clipLevel;
    tank = o.tank;
    returnGain = o.returnGain;
    inPlaceGlide = o.inPlaceGlide;
    builds = o.builds;
    retunes = o.retunes;
    statePairs_ = o.statePairs_;
    gWork_ = o.gWork_;
    sWork_ = o.sWork_;
    potTop_ = o.potTop_;
    potBot_ = o.potBot_;
    repointDevices();
    return *this;
}

void Rev::repointDevices() {
    for (dk::Dev& d : runner.devs) d.data = &clipLevel;
    for (dk::Dev& d : devs) d.data = &clipLevel;
}

// ---------------------------------------------------------------------------
// Circuit

namespace {

// Op-amp stage: + input p, - input n, output o. A transconductance
// opGain/opRout from ground into o controlled by v(p) - v(n), opRout from o to
// ground (so the open-circuit output is opGain (v(p) - v(n)) behind opRout),
// and a clipping device on the port (o, ground).
void opAmp(dk::Net& net, std::vector<dk::Dev>& devs, const std::string& p, const std::string& n,
           const std::string& o, double opGain, double opRout, const double* clip) {
    const int ip = net.n(p);
    const int in = net.n(n);
    const int io = net.n(o);
    net.vcs.push_back(dk::VC{0, io, ip, in, opGain / opRout});
    net.r(o, "0", opRout);
    dk::Dev d;
    d.kind = 0;
    d.port = net.port(o, "0");
    d.np = 1;
    d.data = clip;
    d.scale = 1.0;
    d.integ = false;
    devs.push_back(d);
}

// Stores every entry of a compiled sparse matrix, zeros included, in both
// the row lists and the dense form (which Csr::apply then uses). Why: the
// entries that cancel to exactly zero change with the level-pot values
// (rounding), so a fixed pattern lets retuneLevel write any level's values
// into the same storage. The products are the same, taken in the same column
// order, plus exact zeros.
void densify(dk::Sys::Csr& m) {
    const int rows = m.rows();
    const int nc = m.ncols;
    std::vector<double> full(static_cast<std::size_t>(rows) * nc, 0.0);
    for (int r = 0; r < rows; ++r)
        for (int e = m.rowStart[r]; e < m.rowStart[r + 1]; ++e) full[static_cast<std::size_t>(r) * nc + m.col[e]] = m.val[e];
    m.rowStart.resize(static_cast<std::size_t>(rows) + 1);
    m.col.resize(full.size());
    for (int r = 0; r <= rows; ++r) m.rowStart[r] = r * nc;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < nc; ++c) m.col[static_cast<std::size_t>(r) * nc + c] = c;
    m.val = full;
    m.full = full;
    m.dense = rows > 0 && nc > 0;
}

dk::Mat scalar(double v) {
    dk::Mat m = dk::Mat::zeros(1, 1);
    m.d[0] = v;
    return m;
}

}  // namespace

void Rev::build() {
    ++builds;
    // 1.
    clipLevel = opSwing;
    devs.clear();
    dk::Net nt;

    // 2. Input: source, coupling capacitors in series, divider.
    nt.src("S", rSrc, 0);
    nt.c("S", "RN", cIn1 * cIn2 / (cIn1 + cIn2));
    nt.r("RN", "0", rIn);
    nt.r("RN", "Pd", rDivTop);
    nt.r("Pd", "0", rDivBot);

    // 3. Driver: non-inverting stage with its feedback network, a follower,
    // both outputs joined into "DR" through 100 ohms each, the sense resistor.
    opAmp(nt, devs, "Pd", "Nd", "Od", opGain, opRout, &clipLevel);
    nt.r("DR", "Nd", rFb);
    nt.c("DR", "Nd", cFb);
    nt.r("Nd", "E", rFbLeg);
    nt.r("E", "0", rFbShunt);
    nt.c("E", "0", cFbShunt);
    opAmp(nt, devs, "Od", "Oa", "Oa", opGain, opRout, &clipLevel);
    nt.r("Od", "DR", rOutA);
    nt.r("Oa", "DR", rOutB);
    nt.r("DR", "Lt", rSense);

    // 4. Drive coil, with the tank's back-EMF in series unless linear.
    if (linear) {
        nt.coupled({{"Lt", "0"}}, scalar(lDrive));
    } else {
        nt.coupled({{"Lt", "Lb"}}, scalar(lDrive));
        nt.src("Lb", 0.001, 2);
    }

    // 5. Pickup coil driven by the tank output.
    nt.src("Po", rPickSrc, 1);
    nt.coupled({{"Po", "RO"}}, scalar(lPickup));
    nt.r("RO", "0", rPickLoad);
    nt.c("RO", "0", cPickLoad);

    // 6. Recovery stage and output coupling.
    opAmp(nt, devs, "RO", "N1", "O1", opGain, opRout, &clipLevel);
    nt.r("O1", "N1", rRecFb);
    nt.c("O1", "N1", cRecFb);
    nt.r("N1", "E1", rRecLeg);
    nt.c("E1", "0", cRecLeg);
    nt.c("O1", "T", cOut);
    nt.r("T", "Tp", rOut);

    // 7. Level pot and its load.
    const double g = std::min(1.0, std::max(0.0, level));
    potTop_ = static_cast<int>(nt.rs.size());
    nt.r("Tp", "W", std::max(1.0, potLevel * (1 - g)));
    potBot_ = static_cast<int>(nt.rs.size());
    nt.r("W", "0", std::max(1.0, potLevel * g));
    nt.r("W", "0", rLoad);

    // 8. Outputs.
    nt.out("W", "0");
    nt.out("DR", "Lt");
    nt.out("DR", "0");
    nt.out("O1", "0");

    // 9. Compile and load.
    net = std::move(nt);
    runner.devs = devs;
    runner.devFn = &trev::devFn;
    runner.set(dk::compile(net, fs));
    runner.maxStep = 8.0;
    repointDevices();
    if (runner.sys.ok) {
        densify(runner.sys.cp);
        densify(runner.sys.ck);
        densify(runner.sys.cx);
        densify(runner.sys.cy);
    }

    // Work storage for in-place level changes.
    const std::size_t nn = static_cast<std::size_t>(net.nodeCount);
    statePairs_.clear();
    for (const dk::R2& c : net.cs) statePairs_.emplace_back(c.a, c.b);
    for (const dk::Cpl& k : net.cpls)
        for (const auto& w : k.w) statePairs_.push_back(w);
    gWork_.assign(nn * nn, 0.0);
    sWork_.assign(nn * nn, 0.0);
}

// ---------------------------------------------------------------------------
// In-place level change
//
// Why this exists: a glide step changes two resistor values only, but
// dk::compile returns a fresh dk::Sys and dk::Runner::set rebuilds its group
// lists, both allocating. This routine repeats exactly the arithmetic of
// dk::compileHead (nodal matrix), dk::invert (Gauss-Jordan with partial
// pivoting), dk::compileTail and dk::Sys::finish, writing into the runner's
// existing matrices (densified by build(), so any level's values fit), and
// then does what dk::Runner::set does for an unchanged structure (states
// kept, vPrev = v, work areas cleared). The result is bit-identical to
// build() and allocates nothing. When the structure is not the built one it
// calls build() instead.

namespace {

inline void stamp2(double* G, int nn, int a, int b, double g) {
    if (a) G[(a - 1) * nn + (a - 1)] += g;
    if (b) G[(b - 1) * nn + (b - 1)] += g;
    if (a && b) {
        G[(a - 1) * nn + (b - 1)] -= g;
        G[(b - 1) * nn + (a - 1)] -= g;
    }
}

// dk::invert's Gauss-Jordan on a (destroyed) with e = identity becoming the inverse.
bool gaussJordan(int n, double* a, double* e) {
    std::fill(e, e + static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) e[k * n + k] = 1.0;
    for (int j = 0; j < n; ++j) {
        int p = j;
        double best = std::fabs(a[j * n + j]);
        for (int r = j + 1; r < n; ++r) {
            const double v = std::fabs(a[r * n + j]);
            if (v > best) {
                best = v;
                p = r;
            }
        }
        if (!(best >= dk::kSingular)) return false;
        if (p != j) {
            for (int c = 0; c < n; ++c) {
                std::swap(a[j * n + c], a[p * n + c]);
                std::swap(e[j * n + c], e[p * n + c]);
            }
        }
        const double s = 1.0 / a[j * n + j];
        for (int c = 0; c < n; ++c) {
            a[j * n + c] *= s;
            e[j * n + c] *= s;
        }
        for (int l = 0; l < n; ++l) {
            if (l == j) continue;
            const double f = a[l * n + j];
            if (f == 0.0) continue;
            for (int c = 0; c < n; ++c) {
                a[l * n + c] -= f * a[j * n + c];
                e[l * n + c] -= f * e[j * n + c];
            }
        }
    }
    return true;
}

void transposeInto(const dk::Mat& m, dk::Mat& t) {
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) t.d[static_cast<std::size_t>(c) * m.rows + r] = m.d[static_cast<std::size_t>(r) * m.cols + c];
}

// Writes the blocks (side by side) into a matrix densified by build().
// Returns false when the shape differs.
bool refillCsr(dk::Sys::Csr& m, int rows, std::initializer_list<const dk::Mat*> blocks) {
    int total = 0;
    for (const dk::Mat* b : blocks) total += b->cols;
    if (m.rows() != rows || m.ncols != total || m.val.size() != static_cast<std::size_t>(rows) * total ||
        m.full.size() != m.val.size())
        return false;
    for (int r = 0; r < rows; ++r) {
        int off = 0;
        for (const dk::Mat* b : blocks) {
            const double* row = b->rows == rows ? b->d.data() + static_cast<std::size_t>(r) * b->cols : nullptr;
            for (int c = 0; c < b->cols; ++c) {
                const std::size_t e = static_cast<std::size_t>(r) * total + off + c;
                m.val[e] = m.full[e] = row ? row[c] : 0.0;
            }
            off += b->cols;
        }
    }
    return true;
}

}  // namespace

bool Rev::retuneLevel() {
    dk::Sys& sys = runner.sys;
    const int nn = net.nodeCount;
    if (!sys.ok || potTop_ < 0 || potBot_ < 0 || sys.nn != nn ||
        gWork_.size() != static_cast<std::size_t>(nn) * nn || statePairs_.size() != static_cast<std::size_t>(sys.nx)) {
        build();
        return false;
    }
    // Build step 7 for the new level (dk::Net::r stores max(ohms, 0.001)).
    const double g = std::min(1.0, std::max(0.0, level));
    const double top = std::max(1.0, potLevel * (1 - g));
    const double bot = std::max(1.0, potLevel * g);
    net.rs[potTop_].v = top < 0.001 ? 0.001 : top;
    net.rs[potBot_].v = bot < 0.001 ? 0.001 : bot;

    // Nodal matrix as dk::compileHead stamps it.
    double* G = gWork_.data();
    std::fill(gWork_.begin(), gWork_.end(), 0.0);
    for (const dk::R2& r : net.rs) stamp2(G, nn, r.a, r.b, 1.0 / r.v);
    for (const dk::Src& s : net.srcs)
        if (s.node) G[(s.node - 1) * nn + (s.node - 1)] += 1.0 / s.rser;
    for (const dk::VC& s : net.vcs) {
        if (s.a && s.cp) G[(s.a - 1) * nn + (s.cp - 1)] += s.g;
        if (s.a && s.cn) G[(s.a - 1) * nn + (s.cn - 1)] -= s.g;
        if (s.b && s.cp) G[(s.b - 1) * nn + (s.cp - 1)] -= s.g;
        if (s.b && s.cn) G[(s.b - 1) * nn + (s.cn - 1)] += s.g;
    }
    const double T = sys.T;
    for (const dk::R2& c : net.cs) stamp2(G, nn, c.a, c.b, 2.0 * c.v / T);
    for (std::size_t k = 0; k < net.cpls.size(); ++k) {
        const dk::Cpl& cp = net.cpls[k];
        const dk::Mat& Y = sys.gl[k];
        const int m = static_cast<int>(cp.w.size());
        for (int r = 0; r < m; ++r) {
            const int pr = cp.w[r].first, nr = cp.w[r].second;
            for (int c = 0; c < m; ++c) {
                const int pc = cp.w[c].first, nc = cp.w[c].second;
                const double y = Y.d[static_cast<std::size_t>(r) * Y.cols + c];
                if (pr && pc) G[(pr - 1) * nn + (pc - 1)] += y;
                if (pr && nc) G[(pr - 1) * nn + (nc - 1)] -= y;
                if (nr && pc) G[(nr - 1) * nn + (pc - 1)] -= y;
                if (nr && nc) G[(nr - 1) * nn + (nc - 1)] += y;
            }
        }
    }
    for (int k = 0; k < nn; ++k)
        if (G[k * nn + k] == 0.0) G[k * nn + k] = 1e-12;

    // S = G^-1.
    if (!gaussJordan(nn, G, sWork_.data())) {
        build();
        return false;
    }
    const double* S = sWork_.data();

    // dk::compileTail into the existing matrices.
    auto Sg = [S, nn](int p, int q) -> double { return (p == 0 || q == 0) ? 0.0 : S[(p - 1) * nn + (q - 1)]; };
    auto s4 = [&Sg](int p, int n, int p2, int n2) -> double { return Sg(p, p2) - Sg(p, n2) - Sg(n, p2) + Sg(n, n2); };
    auto inEntry = [&](int p, int n, int q) -> double {
        double e = 0.0;
        for (const dk::Src& s : net.srcs)
            if (s.in == q && s.node) e += (Sg(p, s.node) - Sg(n, s.node)) / s.rser;
        for (const dk::IS& s : net.iss)
            if (s.in == q) e += s.g * ((Sg(p, s.b) - Sg(n, s.b)) - (Sg(p, s.a) - Sg(n, s.a)));
        return e;
    };
    const int nx = sys.nx, np = sys.np, nu = sys.nu, ny = sys.ny;
    auto fillRows = [&](int rows, auto pairOf, dk::Mat& Mx, dk::Mat& Mu, dk::Mat& Mp) {
        for (int r = 0; r < rows; ++r) {
            const auto [pr, nr] = pairOf(r);
            for (int c = 0; c < nx; ++c)
                Mx.d[static_cast<std::size_t>(r) * nx + c] = -s4(pr, nr, statePairs_[c].first, statePairs_[c].second);
            for (int q = 0; q < nu; ++q) Mu.d[static_cast<std::size_t>(r) * nu + q] = inEntry(pr, nr, q);
            for (int j = 0; j < np; ++j)
                Mp.d[static_cast<std::size_t>(r) * np + j] = -s4(pr, nr, net.ports[j].a, net.ports[j].b);
        }
    };
    fillRows(nx, [&](int r) { return statePairs_[r]; }, sys.Mxx, sys.Mxu, sys.Mxp);
    fillRows(np, [&](int r) { return std::pair<int, int>(net.ports[r].a, net.ports[r].b); }, sys.Mpx, sys.Mpu, sys.Mpp);
    fillRows(ny, [&](int r) { return std::pair<int, int>(net.outs[r].a, net.outs[r].b); }, sys.Myx, sys.Myu, sys.Myp);

    // dk::Sys::finish: transposes and the (densified) matrices of the runner.
    transposeInto(sys.Mxx, sys.MxxT);
    transposeInto(sys.Mxu, sys.MxuT);
    transposeInto(sys.Mxp, sys.MxpT);
    transposeInto(sys.Mpx, sys.MpxT);
    transposeInto(sys.Mpu, sys.MpuT);
    transposeInto(sys.Mpp, sys.MppT);
    if (!refillCsr(sys.cp, np, {&sys.Mpx, &sys.Mpu}) || !refillCsr(sys.ck, np, {&sys.Mpp}) ||
        !refillCsr(sys.cx, nx, {&sys.Mxx, &sys.Mxu, &sys.Mxp}) ||
        !refillCsr(sys.cy, ny, {&sys.Myx, &sys.Myu, &sys.Myp})) {
        build();
        return false;
    }

    // What dk::Runner::set does when the structure is unchanged.
    std::fill(runner.vx.begin(), runner.vx.end(), 0.0);
    std::fill(runner.p.begin(), runner.p.end(), 0.0);
    std::fill(runner.A.begin(), runner.A.end(), 0.0);
    std::fill(runner.dv.begin(), runner.dv.end(), 0.0);
    std::fill(runner.vSave.begin(), runner.vSave.end(), 0.0);
    std::fill(runner.F.begin(), runner.F.end(), 0.0);
    std::fill(runner.r.begin(), runner.r.end(), 0.0);
    std::fill(runner.iOld.begin(), runner.iOld.end(), 0.0);
    std::fill(runner.z.begin(), runner.z.end(), 0.0);
    std::fill(runner.Ki.begin(), runner.Ki.end(), 0.0);
    std::copy(runner.v.begin(), runner.v.end(), runner.vPrev.begin());
    std::fill(runner.luValid.begin(), runner.luValid.end(), 0);
    ++retunes;
    return true;
}

// ---------------------------------------------------------------------------
// Lifecycle

void Rev::init(double rate, double lvl, bool lin, double nl) {
    fs = rate;
    level = levelTarget = lvl;
    nonlinearity = nl;
    linear = lin;
    runner = dk::Runner();
    build();
    tank.setup(fs, params, linear, nonlinearity);
    const double Rp = 1 / (1 / (rDivTop + rDivBot) + 1 / rIn);
    returnGain = (rSrc / Rp + 1) * (-rRet / rLoad) / ((rSend / rMix) * (rRet / rIn));
    tank.out = 0;
    glideCount = 0;
    active = lvl > 0;
}

void Rev::clearState() {
    std::fill(runner.x.begin(), runner.x.end(), 0.0);
    std::fill(runner.v.begin(), runner.v.end(), 0.0);
    std::copy(runner.v.begin(), runner.v.end(), runner.vPrev.begin());
    tank.clear();
}

double Rev::step(double x) {
    // 1. Level glide: a 15 ms time constant applied once per 256 samples.
    if (++glideCount > 255) {
        glideCount = 0;
        if (levelTarget != level) {
            if (std::fabs(levelTarget - level) > 1e-5) {
                level += (levelTarget - level) * (1 - std::exp(-256 / (0.015 * fs)));
            } else {
                level = levelTarget;
            }
            if (level <= 0 && levelTarget <= 0) level = 0;
            if (inPlaceGlide) {
                retuneLevel();
            } else {
                build();
            }
        }
    }

    // 2. Bypass: clear all state once, then cost nothing.
    if (level <= 0 && levelTarget <= 0) {
        if (active) {
            active = false;
            clearState();
        }
        return 0.0;
    }

    // 3. Circuit sample.
    active = true;
    const double u[3] = {-(rSend / rMix) * x, tank.out, tank.backEmfOut};
    double y[4] = {0, 0, 0, 0};
    runner.step(u, y);

    // 4. - 5. Tank sample driven by the coil current.
    tank.process(y[1] / rSense);

    // 6.
    return returnGain * y[0];
}

}  // namespace trev
