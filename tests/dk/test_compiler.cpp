// Circuit compiler.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dk/compiler.h"

namespace {

// Prefixes the decimal index with 'n', so 12 becomes "n12", the node names that ladder creates and
// that tests look up directly.
std::string nodeName(int k) {
    std::string s = std::to_string(k);
    s.insert(s.begin(), 'n');
    return s;
}

// Largest absolute difference relative to the largest magnitude of a.
double relDiff(const dk::Mat& a, const dk::Mat& b) {
    // A shape mismatch returns 1e300 so any tolerance check fails instead of comparing data of
    // different lengths.
    if (a.rows != b.rows || a.cols != b.cols || a.d.size() != b.d.size()) return 1e300;
    double m = 0, d = 0;
    for (std::size_t k = 0; k < a.d.size(); ++k) {
        m = std::max(m, std::fabs(a.d[k]));
        d = std::max(d, std::fabs(a.d[k] - b.d[k]));
    }
    // The difference is taken relative to a's largest entry, for example a = {2, -4} and b = {2,
    // -3.5} give 0.5 / 4 = 0.125; an all-zero a returns the absolute difference rather than
    // dividing by zero.
    return m > 0 ? d / m : d;
}

double sysDiff(const dk::Sys& a, const dk::Sys& b) {
    double e = 0;
    // Pointer-to-member loop over nine matrices that keeps the worst relative difference; the
    // transposes and companion conductances are not in this list.
    for (auto pm : {&dk::Sys::Mxx, &dk::Sys::Mxu, &dk::Sys::Mxp, &dk::Sys::Mpx, &dk::Sys::Mpu, &dk::Sys::Mpp,
                    &dk::Sys::Myx, &dk::Sys::Myu, &dk::Sys::Myp})
        e = std::max(e, relDiff(a.*pm, b.*pm));
    return e;
}

TEST(Compiler, VoltageDivider) {
    dk::Net n;
    n.src("in", 1e-3, 0);
    n.r("in", "o", 1000);
    n.r("o", "0", 1000);
    n.out("o", "0");
    dk::Sys s = dk::compile(n, 48000);
    ASSERT_TRUE(s.ok);
    // No capacitors, couplings or ports give zero states and ports; the one source gives one input
    // and the one out gives one output.
    EXPECT_EQ(s.nx, 0);
    EXPECT_EQ(s.np, 0);
    EXPECT_EQ(s.nu, 1);
    EXPECT_EQ(s.ny, 1);
    // The source's 1 milliohm sits in series, so the gain is 1000 / 2000.001, about 0.49999975.
    EXPECT_NEAR(s.Myu.at(0, 0), 0.5, 1e-6);
    EXPECT_NE(s.Myu.at(0, 0), 0.5);  // the 1 milliohm source loads it slightly
    double y = 0;
    const double u = 2.0;
    // Applying cy to u = 2 gives about 2 × 0.49999975, within 2e-6 of 1.
    s.cy.apply(&u, &y);
    EXPECT_NEAR(y, 1.0, 2e-6);
}

TEST(Compiler, OutputOnlyNodeGetsTinyConductance) {
    dk::Net n;
    n.src("in", 1, 0);
    n.r("in", "0", 100);
    n.out("lonely", "0");
    dk::Sys s = dk::compile(n, 48000);
    ASSERT_TRUE(s.ok);
    // No element connects "lonely" to the input, so its gain is exactly zero.
    EXPECT_EQ(s.Myu.at(0, 0), 0.0);
    // with S = G^-1 and G = 1e-12 on that node, a port there would see 1e12 ohms
    dk::Net m = n;
    m.port("lonely", "0");
    dk::Sys t = dk::compile(m, 48000);
    // Mpp is -S at the port node, -1 / 1e-12 = -1e12, checked to within one ohm.
    EXPECT_NEAR(t.Mpp.at(0, 0), -1e12, 1.0);
}

TEST(Compiler, CapacitorCompanion) {
    dk::Net n;
    n.c("a", "0", 1e-6);
    n.r("a", "0", 1e3);
    dk::Sys s = dk::compile(n, 44100);
    ASSERT_EQ(s.gc.size(), 1u);
    // Trapezoidal companion conductance 2 C fs: 2 × 1e-6 × 44100 = 0.0882 S.
    EXPECT_DOUBLE_EQ(s.gc[0], 2 * 1e-6 * 44100);
    EXPECT_DOUBLE_EQ(s.T, 1.0 / 44100);
    EXPECT_EQ(s.ncap, 1);
    EXPECT_EQ(s.nx, 1);
    EXPECT_EQ(s.nu, 0);
}

TEST(Compiler, CountsAndStateOrder) {
    dk::Net n;
    n.src("a", 10, 2);
    n.c("a", "b", 1e-6);
    n.r("b", "0", 100);
    n.coupled({{"b", "0"}, {"c", "0"}}, dk::Mat{2, 2, {1, 0.5, 0.5, 1}});
    n.coupled({{"c", "d"}}, dk::Mat{1, 1, {0.1}});
    n.c("d", "0", 1e-9);
    n.r("c", "0", 1e3);
    n.r("d", "0", 1e3);
    n.iss.push_back(dk::IS{n.n("d"), 0, 4, 1e-3});
    n.port("b", "0");
    n.out("c", "0");
    dk::Sys s = dk::compile(n, 48000);
    ASSERT_TRUE(s.ok);
    // Two capacitors plus three inductor currents (two from the 2×2 coupling, one from the single
    // winding) give 5 states.
    EXPECT_EQ(s.nx, 5);
    EXPECT_EQ(s.ncap, 2);
    // The current source uses input index 4, so nu is 5 even though only two inputs are used.
    EXPECT_EQ(s.nu, 5);
    // Each coupled group's offset in the state vector: the 2×2 group starts after the two
    // capacitor states at 2, the single inductor at 4.
    EXPECT_EQ(s.lofs, (std::vector<int>{2, 4}));
    ASSERT_EQ(s.gl.size(), 2u);
    // For the single 0.1 H winding: (0.5 / 48000) / 0.1, about 1.0417e-4.
    EXPECT_NEAR(s.gl[1].at(0, 0), (0.5 / 48000) / 0.1, 1e-15);
    EXPECT_EQ(s.Mxx.rows, 5);
    EXPECT_EQ(s.Mxu.cols, 5);
    EXPECT_EQ(s.Mpx.cols, 5);
    EXPECT_EQ(s.MppT.rows, 1);
    // cx spans states, inputs and ports: 5 + 5 + 1 = 11 columns.
    EXPECT_EQ(s.cx.ncols, 5 + 5 + 1);
    EXPECT_EQ(s.cy.rows(), 1);
    EXPECT_FALSE(s.cx.dense);
    // transposes
    for (int r = 0; r < s.nx; ++r)
        for (int c = 0; c < s.nu; ++c) EXPECT_EQ(s.Mxu.at(r, c), s.MxuT.at(c, r));
}

// The matrices against a hand solution: a single RC low-pass. With S = 1/(1/R + g)
// for node o: Mpx etc. follow from the compiler's formulas.
TEST(Compiler, RcByHand) {
    const double R = 1000, C = 1e-6, fs = 48000, g = 2 * C * fs;
    dk::Net n;
    n.src("o", R, 0);
    n.c("o", "0", C);
    n.out("o", "0");
    dk::Sys s = dk::compile(n, fs);
    // Node o sees the source's 1/R and the capacitor's g = 0.096 S; S = 1 / 0.097, about 10.309.
    const double S = 1.0 / (1.0 / R + g);
    EXPECT_DOUBLE_EQ(s.Mxx.at(0, 0), -S);
    EXPECT_DOUBLE_EQ(s.Mxu.at(0, 0), S / R);
    EXPECT_DOUBLE_EQ(s.Myx.at(0, 0), -S);
    EXPECT_DOUBLE_EQ(s.Myu.at(0, 0), S / R);
}

TEST(Compiler, SingularNodalMatrix) {
    // a floating pair of nodes: G has an exactly singular 2x2 block
    dk::Net m;
    m.r("a", "b", 2);
    m.port("a", "b");
    m.c("c", "0", 1e-6);
    m.r("c", "0", 1);
    dk::Sys s = dk::compile(m, 48000);
    EXPECT_FALSE(s.ok);
    // A failed compile still reports the counts and gc but leaves the matrices empty.
    EXPECT_EQ(s.nx, 1);
    EXPECT_EQ(s.np, 1);
    EXPECT_EQ(s.gc.size(), 1u);
    EXPECT_TRUE(s.Mxx.d.empty());
    EXPECT_TRUE(s.Mpp.d.empty());
    dk::Compiler comp;
    dk::Sys t = comp.compile(m, 48000);
    EXPECT_FALSE(t.ok);
    EXPECT_FALSE(comp.valid);
    // The Compiler object is left invalid and does not count the failed compile as a full one.
    EXPECT_EQ(comp.fullCount, 0);
}

TEST(Compiler, CsrDensityRule) {
    struct Row {
        const char* label;
        int ncols, rows, stored;
        bool dense;
    };
    const Row rows[] = {
        {"150>=144", 8, 3, 15, true}, {"140<144", 8, 3, 14, false}, {"ncols 7", 7, 3, 21, false}, {"no rows", 8, 0, 0, false}};
    for (const Row& row : rows) {
        dk::Sys::Csr c;
        c.rowStart.assign(1, 0);
        int left = row.stored;
        for (int r = 0; r < row.rows; ++r) {
            // Each row takes up to ncols entries from what is left, so 15 stored over 3 rows of 8
            // fills rows of 8, 7 and 0.
            const int here = std::min(left, row.ncols);
            for (int k = 0; k < here; ++k) {
                c.col.push_back(k);
                c.val.push_back(r + 1 + 0.5 * k);
            }
            left -= here;
            c.rowStart.push_back(static_cast<int>(c.val.size()));
        }
        // With true the density rule may pick the dense form; the later fin with false keeps it
        // sparse with full left empty.
        c.fin(row.ncols, true);
        EXPECT_EQ(c.dense, row.dense) << row.label;
        EXPECT_EQ(c.ncols, row.ncols) << row.label;
        if (row.rows == 0) continue;
        // both forms compute the same product
        std::vector<double> in(row.ncols), o1(row.rows), o2(row.rows);
        for (int k = 0; k < row.ncols; ++k) in[k] = 1.0 + k;
        c.apply(in.data(), o1.data());
        dk::Sys::Csr sp = c;
        sp.fin(row.ncols, false);
        EXPECT_FALSE(sp.dense);
        EXPECT_TRUE(sp.full.empty());
        sp.apply(in.data(), o2.data());
        // Exact equality: the dense and sparse products must agree bit for bit.
        EXPECT_EQ(o1, o2) << row.label;
    }
    dk::Sys::Csr empty;
    double in = 1, out = 7;
    // A default Csr has no rows, so apply writes nothing and out keeps 7.
    empty.apply(&in, &out);
    EXPECT_EQ(out, 7.0);
}

// A ladder with 16 resistors, capacitors, a transformer, ports and outputs.
dk::Net ladder(const double* rvals) {
    // Sixteen resistors: fifteen along n0 to n15 and one from n15 to ground; capacitors at n1, n4,
    // n7, n10 and n13; ports at n2, n6, n10 and n14; sources at n0 (input 0) and n5 (input 1).
    dk::Net n;
    n.src("n0", 100, 0);
    n.src("n5", 1000, 1);
    for (int k = 0; k < 15; ++k) {
        const std::string a = nodeName(k), b = nodeName(k + 1);
        n.r(a, b, rvals[k]);
        if (k % 3 == 0) n.c(b, "0", 1e-8 * (k + 1));
        if (k % 4 == 1) n.port(b, "0");
    }
    n.r("n15", "0", rvals[15]);
    n.coupled({{"n7", "0"}, {"t", "0"}}, dk::Mat{2, 2, {2.0, 0.18, 0.18, 0.02}});
    n.r("t", "0", 8);  // below 10 ohm, never changed
    n.vcs.push_back(dk::VC{n.n("n9"), 0, n.n("n3"), 0, 1e-4});
    n.iss.push_back(dk::IS{n.n("n11"), 0, 2, 1e-3});
    n.out("n15", "0");
    n.out("t", "n2");
    return n;
}

TEST(Compiler, IncrementalEqualsFresh) {
    double rv[16];
    for (int k = 0; k < 16; ++k) rv[k] = 1000.0 * (k + 1);
    dk::Compiler comp;
    dk::Net n = ladder(rv);
    dk::Sys a = comp.compile(n, 48000);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(comp.fullCount, 1);
    EXPECT_EQ(comp.incCount, 0);
    // identical netlist: incremental with no change, equal matrices
    dk::Sys b = comp.compile(n, 48000);
    EXPECT_EQ(comp.incCount, 1);
    EXPECT_EQ(comp.fullCount, 1);
    EXPECT_EQ(sysDiff(a, b), 0.0);
    // one resistor 10k -> 20k
    rv[9] = 20000;
    dk::Net m = ladder(rv);
    dk::Sys c = comp.compile(m, 48000);
    EXPECT_EQ(comp.incCount, 2);
    EXPECT_LT(sysDiff(c, dk::compile(m, 48000)), 1e-9);
    EXPECT_GT(sysDiff(c, a), 1e-6);  // it really changed
    // last holds the netlist most recently compiled.
    EXPECT_EQ(comp.last.rs[9].v, 20000.0);
    // several resistors at once (12 = maxChanged): still incremental
    for (int k = 0; k < 12; ++k) rv[k] *= 1.37;
    dk::Net q = ladder(rv);
    dk::Sys d = comp.compile(q, 48000);
    EXPECT_EQ(comp.incCount, 3);
    EXPECT_EQ(comp.fullCount, 1);
    EXPECT_LT(sysDiff(d, dk::compile(q, 48000)), 1e-9);
}

TEST(Compiler, FullPathFallbacks) {
    double rv[16];
    for (int k = 0; k < 16; ++k) rv[k] = 1000.0 * (k + 1);
    dk::Compiler comp;
    comp.compile(ladder(rv), 48000);
    ASSERT_EQ(comp.fullCount, 1);

    // 13 changed resistors: full path
    for (int k = 0; k < 13; ++k) rv[k] *= 1.1;
    dk::Net n13 = ladder(rv);
    dk::Sys s13 = comp.compile(n13, 48000);
    EXPECT_EQ(comp.fullCount, 2);
    EXPECT_EQ(comp.incCount, 0);
    EXPECT_EQ(comp.updates, 0);
    EXPECT_EQ(sysDiff(s13, dk::compile(n13, 48000)), 0.0);

    // a resistor going below 10 ohms: full path
    rv[4] = 5;
    comp.compile(ladder(rv), 48000);
    EXPECT_EQ(comp.fullCount, 3);
    // and back from 5 ohms (old value below 10): full path again
    rv[4] = 5000;
    comp.compile(ladder(rv), 48000);
    EXPECT_EQ(comp.fullCount, 4);

    // 16 incremental calls, the 17th inverts afresh
    for (int call = 1; call <= 16; ++call) {
        rv[2] = 3000.0 + 10.0 * call;
        dk::Net n = ladder(rv);
        dk::Sys s = comp.compile(n, 48000);
        EXPECT_EQ(comp.fullCount, 4) << call;
        EXPECT_EQ(comp.updates, call);
        EXPECT_LT(sysDiff(s, dk::compile(n, 48000)), 1e-9) << call;
    }
    EXPECT_EQ(comp.incCount, 16);
    rv[2] = 2500;
    comp.compile(ladder(rv), 48000);
    EXPECT_EQ(comp.fullCount, 5);
    EXPECT_EQ(comp.updates, 0);
    EXPECT_EQ(comp.incCount, 16);

    // a different sample rate: full path
    comp.compile(ladder(rv), 96000);
    EXPECT_EQ(comp.fullCount, 6);
    // fs records the rate of the last compile.
    EXPECT_EQ(comp.fs, 96000.0);
}

TEST(Compiler, SameTopo) {
    double rv[16];
    for (int k = 0; k < 16; ++k) rv[k] = 1000.0 * (k + 1);
    const dk::Net a = ladder(rv);
    dk::Net b = a;
    b.rs[3].v = 1.0;
    // A resistor value alone is not a topology change; capacitor values, coupling entries, VC
    // gains, resistor nodes and added outputs are.
    EXPECT_TRUE(dk::Compiler::sameTopo(a, b));
    dk::Net c = a;
    c.cs[0].v *= 2;
    EXPECT_FALSE(dk::Compiler::sameTopo(a, c));
    dk::Net d = a;
    d.cpls[0].L.d[1] = 0.17;
    EXPECT_FALSE(dk::Compiler::sameTopo(a, d));
    dk::Net e = a;
    e.vcs[0].g = 2e-4;
    EXPECT_FALSE(dk::Compiler::sameTopo(a, e));
    dk::Net f = a;
    f.rs[0].b = 0;
    EXPECT_FALSE(dk::Compiler::sameTopo(a, f));
    dk::Net g = a;
    g.out("n1", "0");
    EXPECT_FALSE(dk::Compiler::sameTopo(a, g));

    // a capacitor-only change is compiled fully
    dk::Compiler comp;
    comp.compile(a, 48000);
    comp.compile(c, 48000);
    EXPECT_EQ(comp.fullCount, 2);
    EXPECT_EQ(comp.incCount, 0);
}

}  // namespace
