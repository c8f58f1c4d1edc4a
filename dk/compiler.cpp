/*
 * Compiles a netlist into the DK state-space matrices in two halves: compileHead counts elements,
 * lists state node pairs and stamps the nodal matrix G with trapezoidal companion values; after G
 * is inverted, compileTail fills the nine matrices from S = G^-1 by transfer-impedance sums and
 * builds the transposes and sparse forms through Sys::finish. compile runs both halves with a
 * fresh inversion. compileInto repeats them in place on preallocated CompileWork for an unchanged
 * topology and then refreshes the sparse forms through refill. Compiler::compile keeps the last
 * inverse and absorbs resistor changes as rank-one updates, otherwise falling back to a full
 * inversion.
 */
#include "dk/compiler.h"

#include <algorithm>
#include <cmath>

#include "dk/dense.h"
#include "dk/stamp.h"

namespace dk {

namespace {

// t must already be m.cols x m.rows; nothing is allocated, which refresh relies on.
void transposeInto(const Mat& m, Mat& t) {
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) t.d[static_cast<std::size_t>(c) * m.rows + r] = m.d[static_cast<std::size_t>(r) * m.cols + c];
}

Mat transpose(const Mat& m) {
    Mat t = Mat::zeros(m.cols, m.rows);
    transposeInto(m, t);
    return t;
}

// Builds the rows of a CSR matrix from blocks placed side by side: the
// entries that are not exactly zero, or with keepZeros every entry.
void buildCsr(Sys::Csr& out, int rows, std::initializer_list<const Mat*> blocks, bool keepZeros = false) {
    // rowStart begins at 0, so row r's entries lie between rowStart[r] and rowStart[r + 1].
    out.rowStart.assign(1, 0);
    out.rowStart.reserve(static_cast<std::size_t>(rows) + 1);
    out.col.clear();
    out.val.clear();
    int total = 0;
    for (const Mat* b : blocks) total += b->cols;
    for (int r = 0; r < rows; ++r) {
        int off = 0;
        for (const Mat* b : blocks) {
            // A block whose row count differs adds no entries but still shifts the column offset
            // by its width.
            if (b->rows == rows) {
                const double* row = b->d.data() + static_cast<std::size_t>(r) * b->cols;
                for (int c = 0; c < b->cols; ++c) {
                    const double v = row[c];
                    // -0.0 compares equal to 0.0 and is dropped like a zero.
                    if (keepZeros || !(v == 0.0)) {  // NaN is stored
                        out.col.push_back(off + c);
                        out.val.push_back(v);
                    }
                }
            }
            off += b->cols;
        }
        out.rowStart.push_back(static_cast<int>(out.val.size()));
    }
    // allowDense false keeps the sparse form; fin also builds the panels.
    out.fin(total, false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sys

void Sys::finish() {
    MxxT = transpose(Mxx);
    MxuT = transpose(Mxu);
    MxpT = transpose(Mxp);
    MpxT = transpose(Mpx);
    MpuT = transpose(Mpu);
    MppT = transpose(Mpp);
    // K gets its own matrix, ck, while the state and input products share cp over the columns [x
    // u].
    buildCsr(cp, np, {&Mpx, &Mpu});
    buildCsr(ck, np, {&Mpp});
    buildCsr(cx, nx, {&Mxx, &Mxu, &Mxp});
    buildCsr(cy, ny, {&Myx, &Myu, &Myp});
}

void Sys::storeAll() {
    buildCsr(cp, np, {&Mpx, &Mpu}, true);
    buildCsr(ck, np, {&Mpp}, true);
    buildCsr(cx, nx, {&Mxx, &Mxu, &Mxp}, true);
    buildCsr(cy, ny, {&Myx, &Myu, &Myp}, true);
    // cn is folded again only if foldStep built it earlier.
    if (cn.rows() > 0) foldStep();
}

bool Sys::refresh(const double* scale, double tol) {
    transposeInto(Mxx, MxxT);
    transposeInto(Mxu, MxuT);
    transposeInto(Mxp, MxpT);
    transposeInto(Mpx, MpxT);
    transposeInto(Mpu, MpuT);
    transposeInto(Mpp, MppT);
    // The refills run in order and stop at the first failure, leaving the later matrices with
    // their old values.
    return cp.refill(np, {&Mpx, &Mpu}, scale, tol) && ck.refill(np, {&Mpp}) &&
           cx.refill(nx, {&Mxx, &Mxu, &Mxp}, scale, tol) && cy.refill(ny, {&Myx, &Myu, &Myp}, scale, tol) &&
           (cn.rows() == 0 || refoldStep());
}

// ---------------------------------------------------------------------------
// Compilation

namespace {

// Inputs: 1 + the highest input number of any source.
int inputCount(const Net& net) {
    // Sources on inputs 0 and 2 give nu = 3; input 1 then has all-zero columns.
    int nu = 0;
    for (const Src& s : net.srcs) nu = std::max(nu, s.in + 1);
    for (const IS& s : net.iss) nu = std::max(nu, s.in + 1);
    return nu;
}

// State node pairs: capacitors, then the windings of each coupled set.
void listStates(const Net& net, std::vector<std::pair<int, int>>& states) {
    // Capacitors come first, so state k < ncap is capacitor k and the windings of coupled set q
    // start at lofs[q].
    states.clear();
    for (const R2& c : net.cs) states.emplace_back(c.a, c.b);
    for (const Cpl& k : net.cpls)
        for (const auto& w : k.w) states.push_back(w);
}

// Stamps the nodal matrix G (nn x nn, overwritten) with the companion values
// at interval T, writing gc (ncap entries) and gl (one matrix per coupled
// set). Allocation-free when gc, gl and work already have their sizes.
void stampInto(const Net& net, double T, Mat& G, std::vector<double>& gc, std::vector<Mat>& gl, Mat& work) {
    // Stamps accumulate, so G is cleared first.
    std::fill(G.d.begin(), G.d.end(), 0.0);
    double* Gd = G.d.data();
    const int ld = G.cols;
    for (const R2& r : net.rs) stamp(Gd, ld, nodeRow(r.a), nodeRow(r.b), 1.0 / r.v);
    // The source's voltage enters through the input matrices; G sees only its series conductance
    // from its node.
    for (const Src& s : net.srcs) stamp(Gd, ld, nodeRow(s.node), -1, 1.0 / s.rser);
    for (const VC& s : net.vcs) stampControlled(Gd, ld, nodeRow(s.a), nodeRow(s.b), nodeRow(s.cp), nodeRow(s.cn), s.g);
    for (std::size_t k = 0; k < net.cs.size(); ++k) {
        const R2& c = net.cs[k];
        // Trapezoidal companion: 10 nF at 48 kHz gives 2e-8 x 48000 = 9.6e-4 S.
        const double g = 2.0 * c.v / T;
        gc[k] = g;
        stamp(Gd, ld, nodeRow(c.a), nodeRow(c.b), g);
    }
    for (std::size_t q = 0; q < net.cpls.size(); ++q) {
        const Cpl& k = net.cpls[q];
        // Y takes L's shape and values and is inverted into the companion matrix (T/2) L^-1, held
        // in gl.
        Mat& Y = gl[q];
        Y.rows = k.L.rows;
        Y.cols = k.L.cols;
        Y.d = k.L.d;
        invertWith(Y, work);  // a singular L must not be passed
        for (double& e : Y.d) e *= T / 2.0;
        const int m = static_cast<int>(k.w.size());
        // Winding r carries Y[r][c] times the voltage of winding c.
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < m; ++c)
                stampControlled(Gd, ld, nodeRow(k.w[r].first), nodeRow(k.w[r].second), nodeRow(k.w[c].first),
                                nodeRow(k.w[c].second), Y.at(r, c));
    }
    // A node whose diagonal is exactly zero gets 1e-12 so that row of G does not make the
    // inversion fail.
    for (int k = 0; k < G.rows; ++k)
        if (G.at(k, k) == 0.0) G.at(k, k) = 1e-12;
}

// The nine matrices from S = G^-1, written into matrices of the right sizes.
void fillTail(const Net& net, Sys& sys, const std::vector<std::pair<int, int>>& states, const Mat& S) {
    const int nx = sys.nx, np = sys.np, nu = sys.nu;
    // Node 0 is ground and has no row or column in S, so it reads as 0.
    auto Sg = [&S](int p, int q) -> double { return (p == 0 || q == 0) ? 0.0 : S.at(p - 1, q - 1); };
    // s(p, n; p', n')
    auto s4 = [&Sg](int p, int n, int p2, int n2) -> double { return Sg(p, p2) - Sg(p, n2) - Sg(n, p2) + Sg(n, n2); };
    // Input column entry for a row with node pair (p, n) and input q.
    auto inEntry = [&](int p, int n, int q) -> double {
        double e = 0.0;
        for (const Src& s : net.srcs)
            if (s.in == q && s.node) e += (Sg(p, s.node) - Sg(n, s.node)) / s.rser;
        for (const IS& s : net.iss)
            if (s.in == q) e += s.g * ((Sg(p, s.b) - Sg(n, s.b)) - (Sg(p, s.a) - Sg(n, s.a)));
        return e;
    };
    // Fills the three matrices (from states, inputs, ports) of a family of rows.
    auto fillRows = [&](int rows, auto pairOf, Mat& Mx, Mat& Mu, Mat& Mp) {
        for (int r = 0; r < rows; ++r) {
            const auto [pr, nr] = pairOf(r);
            for (int c = 0; c < nx; ++c) Mx.at(r, c) = -s4(pr, nr, states[c].first, states[c].second);
            for (int q = 0; q < nu; ++q) Mu.at(r, q) = inEntry(pr, nr, q);
            for (int j = 0; j < np; ++j) Mp.at(r, j) = -s4(pr, nr, net.ports[j].a, net.ports[j].b);
        }
    };
    // The three row families share the same column rules and differ only in the node pair of each
    // row.
    fillRows(nx, [&](int r) { return states[r]; }, sys.Mxx, sys.Mxu, sys.Mxp);
    fillRows(np, [&](int r) { return std::pair<int, int>(net.ports[r].a, net.ports[r].b); }, sys.Mpx, sys.Mpu, sys.Mpp);
    fillRows(sys.ny, [&](int r) { return std::pair<int, int>(net.outs[r].a, net.outs[r].b); }, sys.Myx, sys.Myu, sys.Myp);
}

// Whether a compiled system has the counts of a netlist (same topology).
bool countsMatch(const Sys& sys, const Net& net) {
    // The sizes of gc and gl are checked too, so the in-place writes of compileInto fit.
    if (sys.nn != net.nodeCount || sys.np != static_cast<int>(net.ports.size()) ||
        sys.ny != static_cast<int>(net.outs.size()) || sys.ncap != static_cast<int>(net.cs.size()) ||
        sys.nu != inputCount(net) || sys.gl.size() != net.cpls.size() || sys.gc.size() != net.cs.size())
        return false;
    for (std::size_t k = 0; k < net.cpls.size(); ++k)
        if (sys.gl[k].rows != net.cpls[k].L.rows || sys.gl[k].cols != net.cpls[k].L.cols) return false;
    return true;
}

}  // namespace

void compileHead(const Net& net, double fs, Sys& sys, std::vector<std::pair<int, int>>& states, Mat& G) {
    // Resetting sys keeps nothing from an earlier compilation.
    sys = Sys{};
    sys.nn = net.nodeCount;
    sys.np = static_cast<int>(net.ports.size());
    sys.ny = static_cast<int>(net.outs.size());
    sys.ncap = static_cast<int>(net.cs.size());
    sys.T = 1.0 / fs;
    sys.nu = inputCount(net);
    listStates(net, states);
    // Three capacitors followed by sets of 2 and 3 windings give lofs = {3, 5} and nx = 8.
    int first = sys.ncap;
    for (const Cpl& k : net.cpls) {
        sys.lofs.push_back(first);
        first += static_cast<int>(k.w.size());
    }
    sys.nx = static_cast<int>(states.size());
    G = Mat::zeros(sys.nn, sys.nn);
    sys.gc.assign(static_cast<std::size_t>(sys.ncap), 0.0);
    sys.gl.assign(net.cpls.size(), Mat{});
    Mat work;
    stampInto(net, sys.T, G, sys.gc, sys.gl, work);
}

void compileTail(const Net& net, Sys& sys, const std::vector<std::pair<int, int>>& states, const Mat& S) {
    const int nx = sys.nx, np = sys.np, ny = sys.ny, nu = sys.nu;
    // Every matrix is rebuilt at its size; fillTail then writes each of its entries.
    sys.Mxx = Mat::zeros(nx, nx);
    sys.Mxu = Mat::zeros(nx, nu);
    sys.Mxp = Mat::zeros(nx, np);
    sys.Mpx = Mat::zeros(np, nx);
    sys.Mpu = Mat::zeros(np, nu);
    sys.Mpp = Mat::zeros(np, np);
    sys.Myx = Mat::zeros(ny, nx);
    sys.Myu = Mat::zeros(ny, nu);
    sys.Myp = Mat::zeros(ny, np);
    fillTail(net, sys, states, S);
    sys.finish();
    // ok is set only here, so when compile's inversion fails, sys keeps ok false.
    sys.ok = true;
}

void sizeCompileWork(CompileWork& w, const Net& net) {
    const int nn = net.nodeCount;
    w.G = Mat::zeros(nn, nn);
    w.S = Mat::zeros(nn, nn);
    w.work = Mat::zeros(nn, nn);  // also holds the (smaller) inductance inversions
    w.gc.assign(net.cs.size(), 0.0);
    w.gl.resize(net.cpls.size());
    for (std::size_t k = 0; k < net.cpls.size(); ++k) w.gl[k] = Mat::zeros(net.cpls[k].L.rows, net.cpls[k].L.cols);
    listStates(net, w.states);
}

bool compileInto(Sys& sys, const Net& net, double fs, CompileWork& w, const double* scale, double tol) {
    if (!sys.ok || !countsMatch(sys, net)) return false;
    // The states are listed again and checked against nx before anything in sys is written.
    listStates(net, w.states);
    if (static_cast<int>(w.states.size()) != sys.nx) return false;
    const int nn = sys.nn;
    // G is reallocated only when its shape differs, as on a first call without sizeCompileWork.
    if (w.G.rows != nn || w.G.cols != nn) w.G = Mat::zeros(nn, nn);
    w.gc.resize(sys.gc.size());
    w.gl.resize(sys.gl.size());
    const double T = 1.0 / fs;
    stampInto(net, T, w.G, w.gc, w.gl, w.work);
    w.S.rows = nn;
    w.S.cols = nn;
    w.S.d = w.G.d;
    // A singular G returns before sys is touched, so sys keeps its previous values.
    if (!invertWith(w.S, w.work)) return false;
    sys.T = T;
    sys.gc = w.gc;
    // Only the values are copied; countsMatch has already checked the shapes.
    for (std::size_t k = 0; k < sys.gl.size(); ++k) sys.gl[k].d = w.gl[k].d;
    fillTail(net, sys, w.states, w.S);
    // The new values reach the sparse forms only through refill, which fails when a nonzero falls
    // outside the stored pattern.
    return sys.refresh(scale, tol);
}

Sys compile(const Net& net, double fs) {
    Sys sys;
    std::vector<std::pair<int, int>> states;
    Mat G;
    compileHead(net, fs, sys, states, G);
    Mat S = G;
    // A singular G returns the counts with ok false.
    if (invert(S)) compileTail(net, sys, states, S);
    return sys;
}

// ---------------------------------------------------------------------------
// Compiler

bool Compiler::sameTopo(const Net& a, const Net& b) {
    // Apart from resistor values, everything G and the input matrices depend on must match: the
    // node pairs and order of every element, and the values of capacitors, source resistances,
    // transconductances, current-source gains and inductances. The !(x == y) tests make a NaN
    // count as a difference.
    if (a.nodeCount != b.nodeCount) return false;
    if (a.rs.size() != b.rs.size() || a.cs.size() != b.cs.size() || a.cpls.size() != b.cpls.size() ||
        a.srcs.size() != b.srcs.size() || a.ports.size() != b.ports.size() || a.outs.size() != b.outs.size() ||
        a.vcs.size() != b.vcs.size() || a.iss.size() != b.iss.size())
        return false;
    for (std::size_t k = 0; k < a.rs.size(); ++k)
        if (a.rs[k].a != b.rs[k].a || a.rs[k].b != b.rs[k].b) return false;
    for (std::size_t k = 0; k < a.cs.size(); ++k)
        if (a.cs[k].a != b.cs[k].a || a.cs[k].b != b.cs[k].b || !(a.cs[k].v == b.cs[k].v)) return false;
    for (std::size_t k = 0; k < a.srcs.size(); ++k)
        if (a.srcs[k].node != b.srcs[k].node || !(a.srcs[k].rser == b.srcs[k].rser) || a.srcs[k].in != b.srcs[k].in)
            return false;
    for (std::size_t k = 0; k < a.ports.size(); ++k)
        if (a.ports[k].a != b.ports[k].a || a.ports[k].b != b.ports[k].b) return false;
    for (std::size_t k = 0; k < a.outs.size(); ++k)
        if (a.outs[k].a != b.outs[k].a || a.outs[k].b != b.outs[k].b) return false;
    for (std::size_t k = 0; k < a.vcs.size(); ++k) {
        const VC &x = a.vcs[k], &y = b.vcs[k];
        if (x.a != y.a || x.b != y.b || x.cp != y.cp || x.cn != y.cn || !(x.g == y.g)) return false;
    }
    for (std::size_t k = 0; k < a.iss.size(); ++k) {
        const IS &x = a.iss[k], &y = b.iss[k];
        if (x.a != y.a || x.b != y.b || x.in != y.in || !(x.g == y.g)) return false;
    }
    for (std::size_t k = 0; k < a.cpls.size(); ++k) {
        const Cpl &x = a.cpls[k], &y = b.cpls[k];
        if (x.w != y.w) return false;
        if (x.L.rows != y.L.rows || x.L.cols != y.L.cols || x.L.d.size() != y.L.d.size()) return false;
        for (std::size_t e = 0; e < x.L.d.size(); ++e)
            if (!(x.L.d[e] == y.L.d[e])) return false;
    }
    return true;
}

Sys Compiler::compile(const Net& net, double rate) {
    Sys sys;
    std::vector<std::pair<int, int>> states;
    Mat G;
    // The head always runs, for the counts, the states and sys.gc; its G is used only on the full
    // path.
    compileHead(net, rate, sys, states, G);

    // The rate must match S's, and after maxUpdates incremental compilations in a row a full
    // inversion is forced.
    bool incremental = valid && rate == fs && updates < maxUpdates && sameTopo(last, net);
    if (incremental) {
        std::vector<int> changed;
        for (std::size_t k = 0; k < net.rs.size(); ++k)
            if (!(net.rs[k].v == last.rs[k].v)) changed.push_back(static_cast<int>(k));
        // Too many changed resistors switch off the update loop and lead to the full path.
        if (static_cast<int>(changed.size()) > maxChanged) incremental = false;
        const int nn = S.rows;
        std::vector<double> c(static_cast<std::size_t>(nn)), r(static_cast<std::size_t>(nn));
        for (std::size_t q = 0; incremental && q < changed.size(); ++q) {
            const int k = changed[q];
            const int a = net.rs[k].a, b = net.rs[k].b;
            const double R0 = last.rs[k].v, R1 = net.rs[k].v;
            if (!(std::min(R0, R1) >= 10.0)) {  // below 10 ohms (or NaN): full path
                incremental = false;
                break;
            }
            // Changing a resistor adds d u u^T to G with u = e(a) - e(b); Sherman-Morrison gives S
            // - (S u)(u^T S) d / (1 + d u^T S u). Here c = S u, r = u^T S and qv = u^T S u; with b
            // = 0, c is column a - 1 of S and qv = S(a - 1, a - 1).
            const double d = 1.0 / R1 - 1.0 / R0;
            for (int i = 0; i < nn; ++i) {
                c[i] = (a ? S.at(i, a - 1) : 0.0) - (b ? S.at(i, b - 1) : 0.0);
                r[i] = (a ? S.at(a - 1, i) : 0.0) - (b ? S.at(b - 1, i) : 0.0);
            }
            const double qv = (a ? c[a - 1] : 0.0) - (b ? c[b - 1] : 0.0);
            const double den = qv * d + 1.0;
            // A denominator near zero makes the updated G close to singular, so the full path
            // inverts it instead.
            if (std::fabs(den) <= 1e-9) {
                incremental = false;
                break;
            }
            const double f = d / den;
            for (int i = 0; i < nn; ++i) {
                const double ci = c[i] * f;
                // Rows with a zero factor are left unchanged.
                if (ci == 0.0) continue;
                double* row = S.d.data() + static_cast<std::size_t>(i) * nn;
                for (int j = 0; j < nn; ++j) row[j] -= ci * r[j];
            }
            // last follows S resistor by resistor, so if a later resistor forces the full path,
            // both still agree; the full path then overwrites both.
            last.rs[k].v = R1;
        }
        if (incremental) {
            ++updates;
            ++incCount;
            compileTail(net, sys, states, S);
            return sys;
        }
    }

    // Full path.
    S = G;
    // A failed inversion clears valid, so the next call also takes the full path, and the returned
    // sys has ok false.
    if (invert(S)) {
        last = net;
        ++fullCount;
        valid = true;
        updates = 0;
        // Recording the rate makes any later rate change force a full inversion.
        fs = rate;
        compileTail(net, sys, states, S);
    } else {
        valid = false;
    }
    return sys;
}

}  // namespace dk
