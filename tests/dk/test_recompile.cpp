// Recompiling a circuit in place (dk::compileInto) and retuning a runner to
// it (dk::Runner::retune): the same matrices and the same samples as a fresh
// compile and set, without a single allocation. Also the sparse matrices'
// panels and in-place refills that both rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dk/compiler.h"
#include "dk/runner.h"
#include "tests/dk/pa_shape.h"
#include "tests/support/alloc_counter.h"

namespace {

// The power-amplifier-shaped circuit with a voltage-controlled source added
// (so every element kind is stamped), its resistors scaled by `rs`, its
// capacitors by `cs` and the input gain of its current sources set to `gi`.
dkshape::Circuit variant(double rs, double cs, double gi) {
    dkshape::Circuit c = dkshape::build();
    dk::Net& n = c.net;
    n.vcs.push_back(dk::VC{n.n("R240"), 0, n.n("B3"), 0, 1e-7});
    for (dk::R2& r : n.rs) r.v *= rs;
    for (dk::R2& k : n.cs) k.v *= cs;
    for (dk::IS& s : n.iss) s.g = gi;
    return c;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void expectSameSys(const dk::Sys& a, const dk::Sys& b) {
    EXPECT_EQ(a.T, b.T);
    EXPECT_TRUE(sameBits(a.gc, b.gc));
    ASSERT_EQ(a.gl.size(), b.gl.size());
    for (std::size_t k = 0; k < a.gl.size(); ++k) EXPECT_TRUE(sameBits(a.gl[k].d, b.gl[k].d)) << "gl " << k;
    const dk::Mat dk::Sys::*mats[] = {&dk::Sys::Mxx, &dk::Sys::Mxu, &dk::Sys::Mxp, &dk::Sys::Mpx, &dk::Sys::Mpu,
                                      &dk::Sys::Mpp, &dk::Sys::Myx, &dk::Sys::Myu, &dk::Sys::Myp, &dk::Sys::MxxT,
                                      &dk::Sys::MxuT, &dk::Sys::MxpT, &dk::Sys::MpxT, &dk::Sys::MpuT, &dk::Sys::MppT};
    for (std::size_t k = 0; k < std::size(mats); ++k) EXPECT_TRUE(sameBits((a.*mats[k]).d, (b.*mats[k]).d)) << "matrix " << k;
    // The sparse products agree on an arbitrary vector.
    std::vector<double> in(static_cast<std::size_t>(a.nx + a.nu + a.np));
    for (std::size_t k = 0; k < in.size(); ++k) in[k] = std::sin(1.7 * static_cast<double>(k) + 0.3);
    const dk::Sys::Csr dk::Sys::*csrs[] = {&dk::Sys::cp, &dk::Sys::ck, &dk::Sys::cx, &dk::Sys::cy};
    for (const auto c : csrs) {
        std::vector<double> oa(static_cast<std::size_t>((a.*c).rows())), ob(oa.size());
        (a.*c).apply(in.data(), oa.data());
        (b.*c).apply(in.data(), ob.data());
        EXPECT_TRUE(sameBits(oa, ob));
    }
}

TEST(Recompile, InPlaceEqualsFreshCompileWithoutAllocating) {
    const dkshape::Circuit first = variant(1.0, 1.0, 0.0);
    dk::Sys sys = dk::compile(first.net, 48000);
    ASSERT_TRUE(sys.ok);
    sys.storeAll();
    dk::CompileWork work;
    // The first call sizes the work areas; the later ones must not allocate.
    struct Case {
        double rs, cs, gi, fs;
    } cases[] = {{1.3, 1.0, 0.0, 48000}, {0.7, 2.0, 1e-3, 48000}, {1.0, 1.0, 0.0, 96000}, {2.1, 0.5, -2e-3, 44100}};
    ASSERT_TRUE(dk::compileInto(sys, variant(1.1, 1.0, 0.0).net, 48000, work));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fs);
        const dkshape::Circuit c = variant(k.rs, k.cs, k.gi);
        vextest::AllocationScope scope;
        const bool ok = dk::compileInto(sys, c.net, k.fs, work);
        EXPECT_EQ(scope.count(), 0u);
        ASSERT_TRUE(ok);
        expectSameSys(sys, dk::compile(c.net, k.fs));
    }
}

TEST(Recompile, RefusesAnotherTopology) {
    const dkshape::Circuit c = variant(1.0, 1.0, 0.0);
    dk::Sys sys = dk::compile(c.net, 48000);
    dk::CompileWork work;
    dkshape::Circuit extra = variant(1.0, 1.0, 0.0);
    extra.net.c("B1", "B2", 1e-9);
    EXPECT_FALSE(dk::compileInto(sys, extra.net, 48000, work));
    dk::Sys failed;
    EXPECT_FALSE(dk::compileInto(failed, c.net, 48000, work));

    dk::Runner r;
    dkshape::setup(r, c, sys);
    EXPECT_FALSE(r.retune(dk::compile(extra.net, 48000)));
}

// A runner retuned to the recompiled system runs on exactly as one set to a
// fresh compile: same outputs, states and Newton path, sample for sample
// (its matrices store every entry; the exact zeros change no product).
TEST(Recompile, RetunedRunnerMatchesFreshSet) {
    const double fs = 48000;
    const dkshape::Circuit c = variant(1.0, 1.0, 0.0);
    dk::Runner a;
    dkshape::setup(a, c, dk::compile(c.net, fs));
    double u[6], ya[6], yb[6];
    long k = 0;
    for (; k < 2000; ++k) {
        dkshape::inputs(fs, k, 0.0, u);
        a.step(u, ya);
    }
    dk::Runner b = a;
    dk::Sys sys = dk::compile(c.net, fs);
    sys.storeAll();
    b.set(sys);
    dk::CompileWork work;
    const dkshape::Circuit warm = variant(1.05, 1.0, 0.0);
    ASSERT_TRUE(dk::compileInto(sys, warm.net, fs, work));
    ASSERT_TRUE(b.retune(sys));

    const dkshape::Circuit next = variant(0.8, 1.25, 0.0);
    a.set(dk::compile(next.net, fs));
    {
        vextest::AllocationScope scope;
        ASSERT_TRUE(dk::compileInto(sys, next.net, fs, work));
        ASSERT_TRUE(b.retune(sys));
        EXPECT_EQ(scope.count(), 0u);
    }
    for (int s = 0; s < 3000; ++s, ++k) {
        dkshape::inputs(fs, k, 15.0 * std::sin(2.0 * M_PI * 330.0 * static_cast<double>(k) / fs), u);
        a.step(u, ya);
        b.step(u, yb);
        ASSERT_EQ(std::memcmp(ya, yb, sizeof ya), 0) << "sample " << s;
        ASSERT_EQ(a.stats().iters, b.stats().iters) << "sample " << s;
    }
    EXPECT_TRUE(sameBits(a.x, b.x));
    EXPECT_TRUE(sameBits(a.v, b.v));
    EXPECT_EQ(a.stats().fails, b.stats().fails);
}

}  // namespace

namespace {

// A CSR matrix of the given shape from a row-major array (zeros not stored).
dk::Sys::Csr csrOf(int rows, int cols, const std::vector<double>& a) {
    dk::Sys::Csr c;
    c.rowStart.assign(1, 0);
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < cols; ++k)
            if (a[static_cast<std::size_t>(r) * cols + k] != 0.0) {
                c.col.push_back(k);
                c.val.push_back(a[static_cast<std::size_t>(r) * cols + k]);
            }
        c.rowStart.push_back(static_cast<int>(c.val.size()));
    }
    return c;
}

// The product row by row over the stored entries, in column order.
std::vector<double> rowLoop(const dk::Sys::Csr& c, const std::vector<double>& in) {
    std::vector<double> out(static_cast<std::size_t>(c.rows()));
    for (int r = 0; r < c.rows(); ++r) {
        double s = 0.0;
        for (int e = c.rowStart[r]; e < c.rowStart[r + 1]; ++e) s += c.val[e] * in[c.col[e]];
        out[r] = s;
    }
    return out;
}

// The rows' sums within their rounding: n terms summed in any order with
// or without fused multiply-adds differ by at most n units of roundoff of
// the sum of their magnitudes.
void expectWithinRounding(const dk::Sys::Csr& c, const std::vector<double>& in, const std::vector<double>& got,
                          const char* what) {
    const std::vector<double> want = rowLoop(c, in);
    for (int r = 0; r < c.rows(); ++r) {
        double size = 0.0;
        for (int e = c.rowStart[r]; e < c.rowStart[r + 1]; ++e) size += std::fabs(c.val[e] * in[c.col[e]]);
        const double n = c.rowStart[r + 1] - c.rowStart[r];
        EXPECT_LE(std::fabs(got[r] - want[r]), n * std::numeric_limits<double>::epsilon() * size) << what << ", row " << r;
    }
}

}  // namespace

// The register-blocked panels give every row the sum of the plain row loop
// (the same bits where the processor has no FMA, within rounding where the
// products fuse), for shapes from one row to several panels, densities from
// nearly empty (empty rows included) to full, in both forms.
TEST(Csr, PanelsMatchTheRowLoop) {
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) & 0xffff) / 65536.0;
    };
    for (int rows : {1, 2, 5, 12, 13, 25, 31})
        for (double density : {0.05, 0.4, 0.9, 1.0})
            for (bool allowDense : {false, true}) {
                const int cols = 9 + rows % 7;
                std::vector<double> a(static_cast<std::size_t>(rows) * cols), in(static_cast<std::size_t>(cols));
                for (double& e : a) e = next() < density ? (next() - 0.5) * std::pow(10.0, 8.0 * next() - 4.0) : 0.0;
                for (double& e : in) e = (next() - 0.5) * 100.0;
                dk::Sys::Csr c = csrOf(rows, cols, a);
                c.fin(cols, allowDense);
                std::vector<double> out(static_cast<std::size_t>(rows), -1.0);
                c.apply(in.data(), out.data());
                const std::string what = std::to_string(rows) + " rows, density " + std::to_string(density);
                expectWithinRounding(c, in, out, what.c_str());
            }
}

// prune drops exactly the entries whose bound |value| * scale[column] is below
// the tolerance (a NaN and an entry at the bound stay) and the product then
// sums the kept entries; two sub-blocks with disjoint columns, interleaved
// row by row, must still give every row its own sum.
TEST(Csr, PruneDropsEntriesBelowTheirBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const dk::Mat a{4, 5, {3, 1e-9, 0, 0, 2e-13,  //
                           0, 0, 5, 1e-13, 0,     //
                           nan, 4e-12, 0, 0, 0,   //
                           0, 0, 1e-12, 7, 1}};
    const std::vector<double> scale{1, 1, 1e3, 10, 1};
    dk::Sys::Csr c = csrOf(4, 5, a.d);
    c.fin(5, false);
    c.prune(scale.data(), 1e-9);
    // kept: 3, 1e-9 (at the bound) | 5 | NaN | 1e-12 * 1e3 is at the bound, 7, 1
    const dk::Mat kept{4, 5, {3, 1e-9, 0, 0, 0, 0, 0, 5, 0, 0, nan, 0, 0, 0, 0, 0, 0, 1e-12, 7, 1}};
    dk::Sys::Csr ref = csrOf(4, 5, kept.d);
    ASSERT_EQ(c.rowStart, ref.rowStart);
    ASSERT_EQ(c.col, ref.col);
    const std::vector<double> in{1.5, -2.0, 0.25, 4.0, -3.0};
    std::vector<double> out(4);
    c.apply(in.data(), out.data());
    EXPECT_TRUE(sameBits(out, rowLoop(ref, in)));
    EXPECT_DOUBLE_EQ(out[3], 1e-12 * 0.25 + 7 * 4.0 - 3.0);
}

// refill writes new values into the stored pattern (a value that became zero
// stays stored) and refuses a nonzero where nothing is stored.
TEST(Csr, RefillKeepsThePattern) {
    const dk::Mat a{3, 4, {1, 0, 2, 0, 0, 3, 0, 0, 4, 5, 0, 6}};
    dk::Sys::Csr c = csrOf(3, 4, a.d);
    c.fin(4, false);
    const dk::Mat b{3, 4, {7, 0, 0, 0, 0, -1, 0, 0, 2, 3, 0, 9}};
    ASSERT_TRUE(c.refill(3, {&b}));
    const std::vector<double> in{1.5, -2.0, 0.25, 4.0};
    std::vector<double> out(3);
    c.apply(in.data(), out.data());
    dk::Sys::Csr fresh = csrOf(3, 4, b.d);
    fresh.fin(4, false);
    EXPECT_TRUE(sameBits(out, rowLoop(fresh, in)));
    const dk::Mat grown{3, 4, {7, 1, 0, 0, 0, -1, 0, 0, 2, 3, 0, 9}};
    EXPECT_FALSE(c.refill(3, {&grown}));
}

// A pruned matrix refilled with its pruning bounds: an entry outside the
// pattern is accepted while prune would still drop it, and then contributes
// nothing (not to the row loop, the dense form or the panels, which hold
// the union of their rows' columns); one that grew past its bound is refused.
TEST(Csr, RefillWithinPruningBounds) {
    const dk::Mat a{3, 9, {1, 2e-14, 3, 0, 0, 0, 0, 0, 4,  //
                           5, 6, 0, 7, 8, 0, 0, 9, 1,      //
                           2, 3, 4, 5, 6, 7, 8, 9, 1}};
    const std::vector<double> scale(9, 1.0);
    for (bool allowDense : {false, true}) {
        dk::Sys::Csr c = csrOf(3, 9, a.d);
        c.fin(9, false);
        c.prune(scale.data(), 1e-12);
        c.fin(9, allowDense);
        const dk::Mat b{3, 9, {2, 5e-13, 1, 0, 0, 0, 0, 0, 3,  //
                               1, 2, 0, 3, 4, 0, 0, 5, 6,      //
                               7, 8, 9, 1, 2, 3, 4, 5, 6}};
        EXPECT_FALSE(c.refill(3, {&b})) << allowDense;
        ASSERT_TRUE(c.refill(3, {&b}, scale.data(), 1e-12)) << allowDense;
        dk::Mat dropped = b;
        dropped.at(0, 1) = 0.0;
        dk::Sys::Csr ref = csrOf(3, 9, dropped.d);
        const std::vector<double> in{1.5, -2.0, 0.25, 4.0, 3.0, -1.0, 0.5, 2.0, -0.75};
        std::vector<double> out(3);
        c.apply(in.data(), out.data());
        EXPECT_TRUE(sameBits(out, rowLoop(ref, in))) << allowDense;
        dk::Mat grown = b;
        grown.at(0, 1) = 2e-12;
        EXPECT_FALSE(c.refill(3, {&grown}, scale.data(), 1e-12)) << allowDense;
    }
}

namespace {

// The end of a sample by the plain formulas, from the stored entries of cx
// and cy: vx = cx z, then x' = -x - 2 gc vx for a capacitor and
// x' = x + 2 Y vx over a coupled set's windings, and y = cy z. Also the
// magnitude each entry's terms sum to, for its rounding bound.
void plainStepEnd(const dk::Sys& s, const std::vector<double>& z, std::vector<double>& want,
                  std::vector<double>& size) {
    const std::vector<double> vx = rowLoop(s.cx, z), y = rowLoop(s.cy, z);
    std::vector<double> vxSize(vx.size(), 0.0);
    for (int k = 0; k < s.nx; ++k)
        for (int e = s.cx.rowStart[k]; e < s.cx.rowStart[k + 1]; ++e)
            vxSize[k] += std::fabs(s.cx.val[e] * z[s.cx.col[e]]);
    want.assign(static_cast<std::size_t>(s.nx), 0.0);
    size.assign(want.size(), 0.0);
    for (int k = 0; k < s.ncap; ++k) {
        want[k] = -z[k] - 2 * s.gc[k] * vx[k];
        size[k] = std::fabs(z[k]) + 2 * s.gc[k] * vxSize[k];
    }
    for (std::size_t set = 0; set < s.gl.size(); ++set) {
        const dk::Mat& Y = s.gl[set];
        const int o = s.lofs[set];
        for (int a = 0; a < Y.rows; ++a) {
            want[o + a] = z[o + a];
            size[o + a] = std::fabs(z[o + a]);
            for (int b = 0; b < Y.cols; ++b) {
                want[o + a] += 2 * Y.at(a, b) * vx[o + b];
                size[o + a] += 2 * std::fabs(Y.at(a, b)) * vxSize[o + b];
            }
        }
    }
    for (int r = 0; r < s.cy.rows(); ++r) {
        want.push_back(y[r]);
        double m = 0.0;
        for (int e = s.cy.rowStart[r]; e < s.cy.rowStart[r + 1]; ++e) m += std::fabs(s.cy.val[e] * z[s.cy.col[e]]);
        size.push_back(m);
    }
}

// cn against the plain formulas on random [x, u, i] of circuit-like sizes
// (states to a few amperes, inputs and ports to hundreds of volts and
// milliamperes): within the rounding of the terms' magnitudes.
void expectFoldedStepEnd(const dk::Sys& s, unsigned seed) {
    ASSERT_EQ(s.cn.rows(), s.nx + s.ny);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> z(static_cast<std::size_t>(s.nx + s.nu + s.np));
        for (std::size_t k = 0; k < z.size(); ++k) {
            seed = seed * 1103515245u + 12345u;
            const double r = static_cast<double>((seed >> 8) & 0xffff) / 65536.0 - 0.5;
            z[k] = r * (k < static_cast<std::size_t>(s.nx) ? 4.0 : k < static_cast<std::size_t>(s.nx + s.nu) ? 800.0 : 0.02);
        }
        std::vector<double> want, size, got(static_cast<std::size_t>(s.cn.rows()));
        plainStepEnd(s, z, want, size);
        s.cn.apply(z.data(), got.data());
        for (std::size_t r = 0; r < got.size(); ++r)
            EXPECT_LE(std::fabs(got[r] - want[r]), 1e-14 * size[r]) << "row " << r << ", trial " << trial;
    }
}

}  // namespace

// The folded product of a sample's end gives the plain update's states and
// outputs: as built, after in-place recompiles for other values (which must
// not allocate), and for a system whose state and output products were
// pruned and are recompiled within their bounds.
TEST(Recompile, FoldedStepEndMatchesThePlainUpdate) {
    for (bool pruned : {false, true}) {
        SCOPED_TRACE(pruned ? "pruned" : "whole");
        dk::Sys sys = dk::compile(variant(1.0, 1.0, 0.0).net, 48000);
        ASSERT_TRUE(sys.ok);
        sys.storeAll();
        const std::vector<double> scale(static_cast<std::size_t>(sys.nx + sys.nu + sys.np), 1000.0);
        // Recompiles accept what grew up to ten times past the pruning bound.
        const double tol = pruned ? 1e-3 : 0.0, margin = 10 * tol;
        if (pruned) {
            const int stored = sys.cx.rowStart.back();
            sys.cx.prune(scale.data(), tol);
            sys.cy.prune(scale.data(), tol);
            ASSERT_LT(sys.cx.rowStart.back(), stored);  // something was dropped
        }
        sys.foldStep();
        expectFoldedStepEnd(sys, 7);
        dk::CompileWork work;
        ASSERT_TRUE(dk::compileInto(sys, variant(1.02, 1.0, 0.0).net, 48000, work, scale.data(), margin));
        for (double rs : {0.98, 1.01}) {
            const dkshape::Circuit c = variant(rs, 1.0, 0.0);
            vextest::AllocationScope scope;
            const bool ok = dk::compileInto(sys, c.net, 48000, work, scale.data(), margin);
            EXPECT_EQ(scope.count(), 0u);
            ASSERT_TRUE(ok);
            expectFoldedStepEnd(sys, 11);
        }
    }
}
