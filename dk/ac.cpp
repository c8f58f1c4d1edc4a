/*
 * Builds the complex nodal admittance matrix of a netlist at one frequency and solves it for the
 * node voltages that one input drives. Resistors stamp 1/R, capacitors jwC, sources their series
 * conductance as a Norton equivalent, transconductances their four entries, coupled inductor sets
 * the inverse of jwL, and device blocks their linearised conductances. invertComplex serves only
 * the small inductance matrices; the nodal system is solved by forward elimination and back
 * substitution on the right-hand side e.
 */
#include "dk/ac.h"

#include <cmath>
#include <utility>

namespace dk {

namespace {

using C = std::complex<double>;

// In-place complex Gauss-Jordan inverse, partial pivoting on the modulus
// (first of equal moduli wins), no singularity threshold.
void invertComplex(std::vector<C>& a, int n) {
    // e starts as the identity and receives every row operation applied to a, so it ends as the
    // inverse.
    std::vector<C> e(static_cast<std::size_t>(n) * n, C(0.0, 0.0));
    for (int k = 0; k < n; ++k) e[static_cast<std::size_t>(k) * n + k] = 1.0;
    for (int j = 0; j < n; ++j) {
        int p = j;
        double best = std::abs(a[j * n + j]);
        for (int r = j + 1; r < n; ++r) {
            const double m = std::abs(a[r * n + j]);
            if (m > best) {
                best = m;
                p = r;
            }
        }
        if (p != j)
            for (int c = 0; c < n; ++c) {
                std::swap(a[j * n + c], a[p * n + c]);
                std::swap(e[j * n + c], e[p * n + c]);
            }
        const C s = 1.0 / a[j * n + j];
        for (int c = 0; c < n; ++c) {
            a[j * n + c] *= s;
            e[j * n + c] *= s;
        }
        // Clears column j in every other row, so once all columns are done a is the identity.
        for (int l = 0; l < n; ++l) {
            if (l == j) continue;
            const C f = a[l * n + j];
            if (f == C(0.0, 0.0)) continue;
            for (int c = 0; c < n; ++c) {
                a[l * n + c] -= f * a[j * n + c];
                e[l * n + c] -= f * e[j * n + c];
            }
        }
    }
    // The inverse replaces the input matrix; a itself is discarded.
    a = std::move(e);
}

}  // namespace

std::complex<double> acResponse(const Net& net, const std::vector<std::vector<double>>& gd,
                                const std::vector<std::pair<int, int>>& blocks, double f, int in, int outNode,
                                int refNode) {
    const int nn = net.nodeCount;
    // No nodes: the response is zero.
    if (nn <= 0) return C(0.0, 0.0);
    const double w = 2.0 * M_PI * f;
    std::vector<C> Y(static_cast<std::size_t>(nn) * nn, C(0.0, 0.0));
    std::vector<C> e(static_cast<std::size_t>(nn), C(0.0, 0.0));
    // at turns 1-based node numbers into 0-based matrix indices; add drops any entry on ground
    // (node 0), so stamp2 handles elements tied to ground.
    auto at = [&](int a, int b) -> C& { return Y[static_cast<std::size_t>(a - 1) * nn + (b - 1)]; };
    auto add = [&](int a, int b, C y) {
        if (a && b) at(a, b) += y;
    };
    auto stamp2 = [&](int a, int b, C y) {
        add(a, a, y);
        add(b, b, y);
        add(a, b, -y);
        add(b, a, -y);
    };

    for (const R2& r : net.rs) stamp2(r.a, r.b, C(1.0 / r.v, 0.0));
    for (const R2& c : net.cs) stamp2(c.a, c.b, C(0.0, w * c.v));
    // A 1 V source behind rser loads its node with 1/rser and injects 1/rser only when it is on
    // the chosen input; sources on other inputs are held at 0 V and just load the node.
    for (const Src& s : net.srcs) {
        if (!s.node) continue;
        at(s.node, s.node) += 1.0 / s.rser;
        if (s.in == in) e[s.node - 1] += 1.0 / s.rser;
    }
    // Current g (v(cp) - v(cn)) leaves node a and enters node b.
    for (const VC& s : net.vcs) {
        add(s.a, s.cp, s.g);
        add(s.a, s.cn, -s.g);
        add(s.b, s.cp, -s.g);
        add(s.b, s.cn, s.g);
    }
    // Winding currents are (jwL)^-1 times the winding voltages, so the inverse stamps as a
    // conductance matrix between the winding node pairs.
    for (const Cpl& k : net.cpls) {
        const int m = static_cast<int>(k.w.size());
        std::vector<C> Z(static_cast<std::size_t>(m) * m);
        for (int q = 0; q < m * m; ++q) Z[q] = C(0.0, w) * k.L.d[q];
        invertComplex(Z, m);
        for (int r = 0; r < m; ++r) {
            const int pr = k.w[r].first, nr = k.w[r].second;
            for (int c = 0; c < m; ++c) {
                const int pc = k.w[c].first, nc = k.w[c].second;
                const C g = Z[static_cast<std::size_t>(r) * m + c];
                add(pr, pc, g);
                add(nr, nc, g);
                add(pr, nc, -g);
                add(nr, pc, -g);
            }
        }
    }
    // Blocks past the shorter of gd and blocks are ignored.
    const std::size_t nb = std::min(gd.size(), blocks.size());
    for (std::size_t j = 0; j < nb; ++j) {
        const int first = blocks[j].first, cnt = blocks[j].second;
        const std::vector<double>& M = gd[j];
        // Entry (k, l) ties the current of port first + k to the voltage of port first + l,
        // stamped across both ports' node pairs.
        for (int k = 0; k < cnt; ++k) {
            const int ak = net.ports[first + k].a, bk = net.ports[first + k].b;
            for (int l = 0; l < cnt; ++l) {
                const double g = M[static_cast<std::size_t>(k) * cnt + l];
                if (g == 0.0) continue;
                const int al = net.ports[first + l].a, bl = net.ports[first + l].b;
                add(ak, al, g);
                add(bk, bl, g);
                add(ak, bl, -g);
                add(bk, al, -g);
            }
        }
    }
    // A node whose diagonal is exactly zero gets 1e-12 so its column can still supply a pivot.
    for (int k = 1; k <= nn; ++k)
        if (at(k, k) == C(0.0, 0.0)) at(k, k) = 1e-12;

    // Complex Gaussian elimination with partial pivoting on the modulus.
    C* a = Y.data();
    // The multipliers are kept below the diagonal, but only the upper triangle and e are read
    // afterwards.
    for (int k = 0; k < nn; ++k) {
        int p = k;
        double best = std::abs(a[k * nn + k]);
        for (int r = k + 1; r < nn; ++r) {
            const double m = std::abs(a[r * nn + k]);
            if (m > best) {
                best = m;
                p = r;
            }
        }
        if (p != k) {
            for (int c = 0; c < nn; ++c) std::swap(a[k * nn + c], a[p * nn + c]);
            // e is swapped with the rows so the right-hand side stays aligned.
            std::swap(e[k], e[p]);
        }
        const C inv = 1.0 / a[k * nn + k];
        for (int r = k + 1; r < nn; ++r) {
            const C l = a[r * nn + k] * inv;
            if (l == C(0.0, 0.0)) continue;
            a[r * nn + k] = l;
            for (int c = k + 1; c < nn; ++c) a[r * nn + c] -= l * a[k * nn + c];
            e[r] -= l * e[k];
        }
    }
    // Back substitution overwrites e with the node voltages.
    for (int k = nn - 1; k >= 0; --k) {
        C s(0.0, 0.0);
        for (int c = k + 1; c < nn; ++c) s += a[k * nn + c] * e[c];
        e[k] = (e[k] - s) / a[k * nn + k];
    }
    // A node index of 0 reads as ground, 0 V.
    const C vo = outNode ? e[outNode - 1] : C(0.0, 0.0);
    const C vr = refNode ? e[refNode - 1] : C(0.0, 0.0);
    return vo - vr;
}

}  // namespace dk
