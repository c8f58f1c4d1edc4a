#include "dk/compiler.h"

#include <algorithm>
#include <cmath>

#include "dk/dense.h"

namespace dk {

namespace {

Mat transpose(const Mat& m) {
    Mat t = Mat::zeros(m.cols, m.rows);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) t.d[static_cast<std::size_t>(c) * m.rows + r] = m.d[static_cast<std::size_t>(r) * m.cols + c];
    return t;
}

// Builds the rows of a CSR matrix from blocks placed side by side.
void buildCsr(Sys::Csr& out, int rows, std::initializer_list<const Mat*> blocks) {
    out.rowStart.assign(1, 0);
    out.rowStart.reserve(static_cast<std::size_t>(rows) + 1);
    out.col.clear();
    out.val.clear();
    int total = 0;
    for (const Mat* b : blocks) total += b->cols;
    for (int r = 0; r < rows; ++r) {
        int off = 0;
        for (const Mat* b : blocks) {
            if (b->rows == rows) {
                const double* row = b->d.data() + static_cast<std::size_t>(r) * b->cols;
                for (int c = 0; c < b->cols; ++c) {
                    const double v = row[c];
                    if (!(v == 0.0)) {  // NaN is stored
                        out.col.push_back(off + c);
                        out.val.push_back(v);
                    }
                }
            }
            off += b->cols;
        }
        out.rowStart.push_back(static_cast<int>(out.val.size()));
    }
    out.fin(total, false);
}

// Rows r0 .. r0+B-1 of a dense product from the column-major copy: B
// accumulators held in registers, each summing its row in column order.
template <int B>
inline void denseBlock(const double* mt, int nr, int nc, const double* in, double* out, int r0) {
    double acc[B];
    for (int j = 0; j < B; ++j) acc[j] = 0.0;
    const double* p = mt + r0;
    for (int c = 0; c < nc; ++c, p += nr) {
        const double x = in[c];
        for (int j = 0; j < B; ++j) acc[j] += p[j] * x;
    }
    for (int j = 0; j < B; ++j) out[r0 + j] = acc[j];
}

// Stamps a two-terminal conductance g between node indices a and b (ground skipped).
inline void stamp2(Mat& G, int a, int b, double g) {
    if (a) G.at(a - 1, a - 1) += g;
    if (b) G.at(b - 1, b - 1) += g;
    if (a && b) {
        G.at(a - 1, b - 1) -= g;
        G.at(b - 1, a - 1) -= g;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Csr

void Sys::Csr::fin(int nc, bool allowDense) {
    ncols = nc;
    const int nr = rows();
    const long long stored = rowStart.empty() ? 0 : rowStart.back();
    if (allowDense && nc > 7 && nr >= 1 && stored * 10 >= static_cast<long long>(nr) * nc * 6) {
        full.assign(static_cast<std::size_t>(nr) * nc, 0.0);
        fullT.assign(static_cast<std::size_t>(nr) * nc, 0.0);
        for (int r = 0; r < nr; ++r)
            for (int e = rowStart[r]; e < rowStart[r + 1]; ++e) {
                full[static_cast<std::size_t>(r) * nc + col[e]] = val[e];
                fullT[static_cast<std::size_t>(col[e]) * nr + r] = val[e];
            }
        dense = true;
    } else {
        dense = false;
        full.clear();
        fullT.clear();
    }
}

void Sys::Csr::apply(const double* in, double* out) const {
    const int nr = rows();
    if (dense) {
        // column by column over all rows: out[r] = ((0 + a_r0 in_0) + a_r1 in_1) + ...
        const int nc = ncols;
        if (static_cast<int>(fullT.size()) == nr * nc) {
            const double* m = fullT.data();
            int r0 = 0;
            for (; r0 + 16 <= nr; r0 += 16) denseBlock<16>(m, nr, nc, in, out, r0);
            if (r0 + 8 <= nr) {
                denseBlock<8>(m, nr, nc, in, out, r0);
                r0 += 8;
            }
            if (r0 + 4 <= nr) {
                denseBlock<4>(m, nr, nc, in, out, r0);
                r0 += 4;
            }
            if (r0 + 2 <= nr) {
                denseBlock<2>(m, nr, nc, in, out, r0);
                r0 += 2;
            }
            if (r0 < nr) denseBlock<1>(m, nr, nc, in, out, r0);
        } else {  // full filled by hand without fullT
            const double* m = full.data();
            for (int r = 0; r < nr; ++r) {
                const double* row = m + static_cast<std::size_t>(r) * nc;
                double s = 0.0;
                for (int c = 0; c < nc; ++c) s += row[c] * in[c];
                out[r] = s;
            }
        }
        return;
    }
    const int* rs = rowStart.data();
    const int* cl = col.data();
    const double* vl = val.data();
    for (int r = 0; r < nr; ++r) {
        double s = 0.0;
        for (int e = rs[r]; e < rs[r + 1]; ++e) s += vl[e] * in[cl[e]];
        out[r] = s;
    }
}

// ---------------------------------------------------------------------------
// Sys

void Sys::finish() {
    MxxT = transpose(Mxx);
    MxuT = transpose(Mxu);
    MxpT = transpose(Mxp);
    MpxT = transpose(Mpx);
    MpuT = transpose(Mpu);
    MppT = transpose(Mpp);
    buildCsr(cp, np, {&Mpx, &Mpu});
    buildCsr(ck, np, {&Mpp});
    buildCsr(cx, nx, {&Mxx, &Mxu, &Mxp});
    buildCsr(cy, ny, {&Myx, &Myu, &Myp});
}

// ---------------------------------------------------------------------------
// Compilation

void compileHead(const Net& net, double fs, Sys& sys, std::vector<std::pair<int, int>>& states, Mat& G) {
    sys = Sys{};
    sys.nn = net.nodeCount;
    sys.np = static_cast<int>(net.ports.size());
    sys.ny = static_cast<int>(net.outs.size());
    sys.ncap = static_cast<int>(net.cs.size());
    sys.T = 1.0 / fs;
    int nu = 0;
    for (const Src& s : net.srcs) nu = std::max(nu, s.in + 1);
    for (const IS& s : net.iss) nu = std::max(nu, s.in + 1);
    sys.nu = nu;

    states.clear();
    for (const R2& c : net.cs) states.emplace_back(c.a, c.b);
    for (const Cpl& k : net.cpls) {
        sys.lofs.push_back(static_cast<int>(states.size()));
        for (const auto& w : k.w) states.push_back(w);
    }
    sys.nx = static_cast<int>(states.size());

    const int nn = sys.nn;
    G = Mat::zeros(nn, nn);
    for (const R2& r : net.rs) stamp2(G, r.a, r.b, 1.0 / r.v);
    for (const Src& s : net.srcs)
        if (s.node) G.at(s.node - 1, s.node - 1) += 1.0 / s.rser;
    for (const VC& s : net.vcs) {
        if (s.a && s.cp) G.at(s.a - 1, s.cp - 1) += s.g;
        if (s.a && s.cn) G.at(s.a - 1, s.cn - 1) -= s.g;
        if (s.b && s.cp) G.at(s.b - 1, s.cp - 1) -= s.g;
        if (s.b && s.cn) G.at(s.b - 1, s.cn - 1) += s.g;
    }
    const double T = sys.T;
    for (const R2& c : net.cs) {
        const double g = 2.0 * c.v / T;
        sys.gc.push_back(g);
        stamp2(G, c.a, c.b, g);
    }
    for (const Cpl& k : net.cpls) {
        Mat Y = k.L;
        invert(Y);  // a singular L must not be passed (Part 2.3)
        for (double& e : Y.d) e *= T / 2.0;
        const int m = static_cast<int>(k.w.size());
        for (int r = 0; r < m; ++r) {
            const int pr = k.w[r].first, nr = k.w[r].second;
            for (int c = 0; c < m; ++c) {
                const int pc = k.w[c].first, nc = k.w[c].second;
                const double y = Y.at(r, c);
                if (pr && pc) G.at(pr - 1, pc - 1) += y;
                if (pr && nc) G.at(pr - 1, nc - 1) -= y;
                if (nr && pc) G.at(nr - 1, pc - 1) -= y;
                if (nr && nc) G.at(nr - 1, nc - 1) += y;
            }
        }
        sys.gl.push_back(std::move(Y));
    }
    for (int k = 0; k < nn; ++k)
        if (G.at(k, k) == 0.0) G.at(k, k) = 1e-12;
}

void compileTail(const Net& net, Sys& sys, const std::vector<std::pair<int, int>>& states, const Mat& S) {
    const int nx = sys.nx, np = sys.np, ny = sys.ny, nu = sys.nu;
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
        Mx = Mat::zeros(rows, nx);
        Mu = Mat::zeros(rows, nu);
        Mp = Mat::zeros(rows, np);
        for (int r = 0; r < rows; ++r) {
            const auto [pr, nr] = pairOf(r);
            for (int c = 0; c < nx; ++c) Mx.at(r, c) = -s4(pr, nr, states[c].first, states[c].second);
            for (int q = 0; q < nu; ++q) Mu.at(r, q) = inEntry(pr, nr, q);
            for (int j = 0; j < np; ++j) Mp.at(r, j) = -s4(pr, nr, net.ports[j].a, net.ports[j].b);
        }
    };
    fillRows(nx, [&](int r) { return states[r]; }, sys.Mxx, sys.Mxu, sys.Mxp);
    fillRows(np, [&](int r) { return std::pair<int, int>(net.ports[r].a, net.ports[r].b); }, sys.Mpx, sys.Mpu, sys.Mpp);
    fillRows(ny, [&](int r) { return std::pair<int, int>(net.outs[r].a, net.outs[r].b); }, sys.Myx, sys.Myu, sys.Myp);
    sys.finish();
    sys.ok = true;
}

Sys compile(const Net& net, double fs) {
    Sys sys;
    std::vector<std::pair<int, int>> states;
    Mat G;
    compileHead(net, fs, sys, states, G);
    Mat S = G;
    if (invert(S)) compileTail(net, sys, states, S);
    return sys;
}

// ---------------------------------------------------------------------------
// Compiler

bool Compiler::sameTopo(const Net& a, const Net& b) {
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
    compileHead(net, rate, sys, states, G);

    bool incremental = valid && rate == fs && updates < maxUpdates && sameTopo(last, net);
    if (incremental) {
        std::vector<int> changed;
        for (std::size_t k = 0; k < net.rs.size(); ++k)
            if (!(net.rs[k].v == last.rs[k].v)) changed.push_back(static_cast<int>(k));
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
            const double d = 1.0 / R1 - 1.0 / R0;
            for (int i = 0; i < nn; ++i) {
                c[i] = (a ? S.at(i, a - 1) : 0.0) - (b ? S.at(i, b - 1) : 0.0);
                r[i] = (a ? S.at(a - 1, i) : 0.0) - (b ? S.at(b - 1, i) : 0.0);
            }
            const double qv = (a ? c[a - 1] : 0.0) - (b ? c[b - 1] : 0.0);
            const double den = qv * d + 1.0;
            if (std::fabs(den) <= 1e-9) {
                incremental = false;
                break;
            }
            const double f = d / den;
            for (int i = 0; i < nn; ++i) {
                const double ci = c[i] * f;
                if (ci == 0.0) continue;
                double* row = S.d.data() + static_cast<std::size_t>(i) * nn;
                for (int j = 0; j < nn; ++j) row[j] -= ci * r[j];
            }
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
    if (invert(S)) {
        last = net;
        ++fullCount;
        valid = true;
        updates = 0;
        fs = rate;
        compileTail(net, sys, states, S);
    } else {
        valid = false;
    }
    return sys;
}

}  // namespace dk
