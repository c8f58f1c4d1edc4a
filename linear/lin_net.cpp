/*
 * Collects a linear netlist of resistors, capacitor companion conductances and transconductances
 * over named nodes, and solves its nodal matrix in two ways. compileInto factorises the real
 * matrix once, then solves it for a unit history current of each capacitor and for a unit input,
 * reading capacitor, output and monitor voltages from each solution into one column of the LinSys.
 * responseAt builds a complex admittance matrix for one frequency and solves it by Gaussian
 * elimination. Both add an unknown after the nodes for the input source, whose row ties node "in"
 * to the 1 V right-hand side.
 */
#include "linear/lin_net.h"

#include <string>

#include "dk/dense.h"
#include "dk/stamp.h"
#include "preamp/netlist.h"

namespace vex {

// Ground takes no unknown; each new name gets the next index, so indices run from 0 to nodeCount -
// 1 in order of first use.
int LinNet::N(const std::string& name) {
    if (name == "0") return -1;
    auto it = nodes.find(name);
    if (it != nodes.end()) return it->second;
    nodes.emplace(name, nodeCount);
    return nodeCount++;
}

void LinNet::R(const std::string& a, const std::string& b, double ohms) {
    const double ia = N(a);
    const double ib = N(b);
    rs.push_back({ia, ib, conductanceOf(ohms)});
}

void LinNet::C(const std::string& a, const std::string& b, double farads, double rate) {
    const double ia = N(a);
    const double ib = N(b);
    cs.push_back({ia, ib, companion(farads, rate)});
    // fs keeps the last rate given, and responseAt recovers C by dividing each companion
    // conductance by 2 fs.
    fs = rate;
}

void LinNet::RC(const std::string& a, const std::string& b, double ohms, double farads, double rate) {
    // Each call makes its own inner node (rc0, rc1, ...), so repeated RCs between the same nodes
    // stay separate.
    const std::string m = "rc" + std::to_string(rcCount++);
    R(a, m, ohms);
    C(m, b, farads, rate);
}

namespace {

// Index of a named node for reading a solution; ground and unknown names read 0 V.
int nodeOf(const LinNet& net, const std::string& name) {
    auto it = net.nodes.find(name);
    return it == net.nodes.end() ? -1 : it->second;
}

double at(const std::vector<double>& x, int node) { return node < 0 ? 0.0 : x[node]; }

// Modified nodal matrix: conductances, companion conductances, the valves'
// transconductances and the input source in the last row and column (G
// already holds M x M entries).
void nodalMatrixInto(const LinNet& net, int in, std::vector<double>& G) {
    // The last row and column, index M - 1, belong to the input source.
    const int M = net.nodeCount + 1;
    std::fill(G.begin(), G.end(), 0.0);
    for (const auto& r : net.rs) dk::stamp(G.data(), M, int(r[0]), int(r[1]), r[2]);
    for (const auto& c : net.cs) dk::stamp(G.data(), M, int(c[0]), int(c[1]), c[2]);
    // gm (v(g) - v(k)) flows from the plate through the source to the cathode.
    for (const auto& s : net.gms) dk::stampControlled(G.data(), M, int(s[1]), int(s[2]), int(s[0]), int(s[2]), s[3]);
    if (in >= 0) {
        G[in * M + M - 1] = 1.0;
        G[(M - 1) * M + in] = 1.0;
    }
}

std::vector<double> nodalMatrix(const LinNet& net, int in) {
    const int M = net.nodeCount + 1;
    std::vector<double> G(static_cast<std::size_t>(M) * M);
    nodalMatrixInto(net, in, G);
    return G;
}

}  // namespace

LinSys LinNet::compile(const std::string& out, const std::vector<NodePair>& mon) const {
    LinWork w;
    prepare(out, mon, w);
    LinSys s;
    // A singular nodal matrix gives an empty LinSys with n = 0.
    if (!compileInto(w, s)) return LinSys{};
    return s;
}

void LinNet::prepare(const std::string& out, const std::vector<NodePair>& mon, LinWork& w) const {
    const int M = nodeCount + 1;
    w.LU.assign(static_cast<std::size_t>(M) * M, 0.0);
    w.piv.assign(M, 0);
    w.x.assign(M, 0.0);
    w.in = nodeOf(*this, "in");
    w.out = nodeOf(*this, out);
    w.mon.clear();
    for (const auto& m : mon) w.mon.emplace_back(nodeOf(*this, m.first), nodeOf(*this, m.second));
}

bool LinNet::compileInto(LinWork& w, LinSys& s) const {
    const int M = nodeCount + 1;
    // A work area that prepare sized for another node count is refused.
    if (static_cast<int>(w.x.size()) != M) return false;
    std::vector<double>& LU = w.LU;
    nodalMatrixInto(*this, w.in, LU);
    // The factorisation is reused for all n + 1 right-hand sides below.
    if (!dk::luAny(M, LU.data(), w.piv.data())) return false;

    const int n = static_cast<int>(cs.size());
    const int nm = static_cast<int>(w.mon.size());
    const int yo = w.out;
    s.n = n;
    s.A.assign(static_cast<std::size_t>(n) * n, 0.0);
    s.b.assign(n, 0.0);
    s.c.assign(n, 0.0);
    s.g2.resize(n);
    s.mc.assign(static_cast<std::size_t>(nm) * n, 0.0);
    s.md.assign(nm, 0.0);
    std::vector<double>& x = w.x;
    // Column j < n: unit history current of capacitor j; column n: unit input.
    for (int j = 0; j <= n; ++j) {
        std::fill(x.begin(), x.end(), 0.0);
        if (j < n) {
            if (cs[j][0] >= 0) x[int(cs[j][0])] += 1.0;
            if (cs[j][1] >= 0) x[int(cs[j][1])] -= 1.0;
        } else {
            x[M - 1] = 1.0;
        }
        dk::lusAny(M, LU.data(), w.piv.data(), x.data());
        for (int i = 0; i < n; ++i) {
            // Capacitor i's voltage v(a) - v(b) fills row i of column j; with 3 capacitors, j =
            // 0..2 fill A and j = 3 fills b.
            const double v = at(x, int(cs[i][0])) - at(x, int(cs[i][1]));
            if (j < n) s.A[static_cast<std::size_t>(i) * n + j] = v;
            else s.b[i] = v;
        }
        (j < n ? s.c[j] : s.d) = at(x, yo);
        for (int m = 0; m < nm; ++m) {
            const double v = at(x, w.mon[m].first) - at(x, w.mon[m].second);
            (j < n ? s.mc[static_cast<std::size_t>(m) * n + j] : s.md[m]) = v;
        }
    }
    // g2 is twice the companion, 4 C fs: 1 µF at 48 kHz gives a companion of 0.096 S and g2 =
    // 0.192 S.
    for (int j = 0; j < n; ++j) s.g2[j] = 2.0 * cs[j][2];
    return true;
}

std::complex<double> responseAt(const LinNet& net, double f, const std::string& node) {
    using cd = std::complex<double>;
    const int M = net.nodeCount + 1;
    const int in = nodeOf(net, "in");
    // Real part: every conductance and the source; the capacitors follow as
    // susceptances j 2 pi f C, with C recovered from the companion conductance.
    const std::vector<double> G = [&] {
        // Clearing the capacitors leaves the real part: conductances, transconductances and the
        // source entries.
        LinNet resistive = net;
        resistive.cs.clear();
        return nodalMatrix(resistive, in);
    }();
    std::vector<cd> Y(G.begin(), G.end());
    const double w = 2.0 * 3.14159265358979323846 * f;
    for (const auto& c : net.cs) {
        // c[2] / (2 fs) is C again, so this adds j w C; a companion of 0.096 S at 48 kHz is 1 µF.
        dk::stamp(Y.data(), M, int(c[0]), int(c[1]), cd(0.0, w * c[2] / (2.0 * net.fs)));
    }
    std::vector<cd> v(M, cd(0.0));
    v[M - 1] = 1.0;
    // Gaussian elimination with partial pivoting on the modulus.
    for (int k = 0; k < M; ++k) {
        int p = k;
        for (int r = k + 1; r < M; ++r)
            if (std::abs(Y[r * M + k]) > std::abs(Y[p * M + k])) p = r;
        if (p != k) {
            for (int j = 0; j < M; ++j) std::swap(Y[k * M + j], Y[p * M + j]);
            std::swap(v[k], v[p]);
        }
        const cd inv = 1.0 / Y[k * M + k];
        for (int r = k + 1; r < M; ++r) {
            const cd l = Y[r * M + k] * inv;
            // A zero multiplier leaves the row as it is.
            if (l == 0.0) continue;
            for (int j = k + 1; j < M; ++j) Y[r * M + j] -= l * Y[k * M + j];
            v[r] -= l * v[k];
        }
    }
    // Back substitution on the upper triangle overwrites v with the solution.
    for (int k = M - 1; k >= 0; --k) {
        cd s = v[k];
        for (int j = k + 1; j < M; ++j) s -= Y[k * M + j] * v[j];
        v[k] = s / Y[k * M + k];
    }
    const int o = nodeOf(net, node);
    return o < 0 ? cd(0.0) : v[o];
}

}  // namespace vex
