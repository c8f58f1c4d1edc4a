// Sparse matrices of a compiled circuit: closing (dense or sparse form,
// panels), products, in-place refills and the folded product of a sample's
// end.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dk/compiler.h"
#include "dk/multiversion.h"
#include "dk/simd.h"

namespace dk {

namespace {

// A panel (column-major, B rows, at a multiple of four in panVal): its rows held
// in registers of W lanes (Wide: two with SSE2, four with AVX, a pair left
// over then taking an SSE2 register), each lane summing its row in column
// order. Lane-wise multiplies and adds without fused multiply-add round as
// the scalar ones do, so either width gives every row the row loop's bits.
// Wide values are read through Load (aligned for SSE2: a pair sits at an even
// offset, where the load folds into the multiply; a quad is aligned only
// where the panel height is a multiple of four).
template <class Wide, class Load, int B>
[[gnu::always_inline]] inline void panelRows(const double* __restrict vals, const int* __restrict cols, int nc,
                                             const double* __restrict in, const int* __restrict rowIdx,
                                             double* __restrict out) {
    constexpr int W = sizeof(Wide) / sizeof(double);
    constexpr int NW = B / W;
    constexpr bool pair = B % W != 0;
    Wide acc[NW];
    V2 rest = V2{0.0, 0.0};
    for (int j = 0; j < NW; ++j) acc[j] = Wide{};
    for (int q = 0; q < nc; ++q) {
        const double x = in[cols[q]];
        const double* vq = vals + static_cast<std::size_t>(q) * B;
        for (int j = 0; j < NW; ++j) acc[j] += *reinterpret_cast<const Load*>(vq + W * j) * x;
        if constexpr (pair) rest += loadV2a(vq + W * NW) * splat(x);
    }
    for (int j = 0; j < NW; ++j)
        for (int l = 0; l < W; ++l)
            if (rowIdx[W * j + l] >= 0) out[rowIdx[W * j + l]] = acc[j][l];
    if constexpr (pair)
        for (int l = 0; l < 2; ++l)
            if (rowIdx[W * NW + l] >= 0) out[rowIdx[W * NW + l]] = rest[l];
}

// Tallest panel per register width: six SSE2 registers of two rows, four
// AVX registers of four.
template <class Wide>
constexpr int maxPanelRows = sizeof(Wide) == sizeof(V2) ? 12 : 16;

// The kernel for a panel of (even) height rows <= B.
template <class Wide, class Load, int B>
[[gnu::always_inline]] inline void panelOfHeight(int rows, const double* vals, const int* cols, int nc,
                                                 const double* in, const int* rowIdx, double* out) {
    if constexpr (B > 2)
        if (rows < B) return panelOfHeight<Wide, Load, B - 2>(rows, vals, cols, nc, in, rowIdx, out);
    panelRows<Wide, Load, B>(vals, cols, nc, in, rowIdx, out);
}

// out = the panels of c applied to in.
template <class Wide, class Load>
[[gnu::always_inline]] inline void panelProducts(const Sys::Csr& c, const double* in, double* out) {
    for (const Sys::Csr::Panel& pn : c.panels)
        panelOfHeight<Wide, Load, maxPanelRows<Wide>>(pn.rows, c.panVal.data() + pn.valOfs,
                                                      c.panCol.data() + pn.colOfs, pn.cols, in,
                                                      c.panRow.data() + pn.rowOfs, out);
}

// One version for the baseline and one with AVX, which needs half the
// multiplies and adds and so lets the processor overlap more panels; where
// the processor also has FMA (the x86-64-v3 level), a third whose multiplies
// and adds contract into fused multiply-adds, half the instructions again.
// That one rounds each product once less than the others, so its sums
// differ from the row loop's by rounding.
[[gnu::target("default")]] void products(const Sys::Csr& c, const double* in, double* out) {
    panelProducts<V2, V2>(c, in, out);
}

#if VEX_AVX_VERSIONS
[[gnu::target("avx")]] void products(const Sys::Csr& c, const double* in, double* out) {
    panelProducts<V4, V4u>(c, in, out);
}
[[gnu::target("avx2,fma")]] void products(const Sys::Csr& c, const double* in, double* out) {
    panelProducts<V4, V4u>(c, in, out);
}
#endif

// Estimated cost of a panel in instructions, with the registers the products
// will use: lanes rows per register (a pair left over from four lanes takes a
// register of its own), per column perColumn for the input and perRegister
// (a multiply and an add, or one fused multiply-add) per register, and a
// fixed entry and exit. Panels hold at most maxRows rows.
struct PanelCost {
    int lanes, perColumn, perRegister, maxRows;
    int operator()(int rows, int cols) const {
        const int h = rows + rows % 2;
        return cols * (perColumn + perRegister * (h / lanes + h % lanes / 2)) + 12;
    }
};

// SSE2: the input's load and splat. (The latency of a short panel's chained
// additions is left out: out-of-order execution overlaps it with the next
// panel, and measured products were faster with this count than with one
// that charges it.)
[[gnu::target("default")]] PanelCost panelCost() { return PanelCost{2, 2, 2, maxPanelRows<V2>}; }

// AVX: one broadcast load, and four more for the latency of the chained
// additions, which a column of a few registers no longer covers (three
// registers are seven instructions, while one addition's latency has room
// for about twelve); charging it merges short panels into taller ones, and
// the products measured faster so. With FMA the same, one instruction a
// register.
#if VEX_AVX_VERSIONS
[[gnu::target("avx")]] PanelCost panelCost() { return PanelCost{4, 5, 2, maxPanelRows<V4>}; }
[[gnu::target("avx2,fma")]] PanelCost panelCost() { return PanelCost{4, 5, 1, maxPanelRows<V4>}; }
#endif

// Cuts the rows of a closed CSR matrix into panels of at most 12 or 16 rows (a
// chain of additions per row is a chain of dependent latencies: rows side by
// side hide them). Rows are ordered by their stored column lists
// (lexicographically), which puts rows of one sub-circuit next to each other,
// and that order is cut into the runs of least total cost (dynamic
// programming over the cut points): a panel stores the union of its rows'
// columns in ascending order, the missing entries as exact zeros, which change
// no finite sum, so rows with different columns should not share a panel.
void buildPanels(Sys::Csr& c) {
    c.panels.clear();
    c.panRow.clear();
    c.panCol.clear();
    c.panVal.clear();
    const int nr = c.rows();
    c.panStored = nr == 0 ? -1 : c.rowStart.back();
    if (nr == 0) return;
    std::vector<int> order(static_cast<std::size_t>(nr));
    for (int r = 0; r < nr; ++r) order[r] = r;
    auto pattern = [&c](int r) {
        return std::vector<int>(c.col.begin() + c.rowStart[r], c.col.begin() + c.rowStart[r + 1]);
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return pattern(a) < pattern(b); });
    // Union of the columns of the ordered rows first .. first + count - 1.
    auto unionCols = [&](int first, int count) {
        std::vector<int> cols;
        for (int j = 0; j < count; ++j) {
            const std::vector<int> pat = pattern(order[first + j]);
            cols.insert(cols.end(), pat.begin(), pat.end());
        }
        std::sort(cols.begin(), cols.end());
        cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
        return cols;
    };
    const PanelCost model = panelCost();
    // best[k]: least cost of the first k ordered rows; cut[k]: start of the last panel.
    std::vector<long long> best(static_cast<std::size_t>(nr) + 1, 0);
    std::vector<int> cut(static_cast<std::size_t>(nr) + 1, 0);
    for (int k = 1; k <= nr; ++k) {
        best[k] = -1;
        for (int first = std::max(0, k - model.maxRows); first < k; ++first) {
            const int cols = static_cast<int>(unionCols(first, k - first).size());
            const long long cost = best[first] + model(k - first, cols);
            if (best[k] < 0 || cost < best[k]) {
                best[k] = cost;
                cut[k] = first;
            }
        }
    }
    std::vector<int> starts;
    for (int k = nr; k > 0; k = cut[k]) starts.push_back(cut[k]);
    std::reverse(starts.begin(), starts.end());
    starts.push_back(nr);
    for (std::size_t pi = 0; pi + 1 < starts.size(); ++pi) {
        const int first = starts[pi], count = starts[pi + 1] - first;
        const int m = count + count % 2;
        const std::vector<int> cols = unionCols(first, count);
        const int nc = static_cast<int>(cols.size());
        c.panVal.resize((c.panVal.size() + 3) / 4 * 4, 0.0);
        c.panels.push_back(Sys::Csr::Panel{m, nc, static_cast<int>(c.panRow.size()), static_cast<int>(c.panCol.size()),
                                           static_cast<int>(c.panVal.size())});
        const std::size_t v0 = c.panVal.size();
        c.panVal.resize(v0 + static_cast<std::size_t>(m) * nc, 0.0);
        for (int j = 0; j < count; ++j) {
            const int r = order[first + j];
            c.panRow.push_back(r);
            for (int e = c.rowStart[r]; e < c.rowStart[r + 1]; ++e) {
                const int q = static_cast<int>(std::lower_bound(cols.begin(), cols.end(), c.col[e]) - cols.begin());
                c.panVal[v0 + static_cast<std::size_t>(q) * m + j] = c.val[e];
            }
        }
        if (m > count) c.panRow.push_back(-1);
        c.panCol.insert(c.panCol.end(), cols.begin(), cols.end());
    }
}

}  // namespace

void Sys::Csr::fin(int nc, bool allowDense) {
    ncols = nc;
    const int nr = rows();
    const long long stored = rowStart.empty() ? 0 : rowStart.back();
    if (allowDense && nc > 7 && nr >= 1 && stored * 10 >= static_cast<long long>(nr) * nc * 6) {
        full.assign(static_cast<std::size_t>(nr) * nc, 0.0);
        for (int r = 0; r < nr; ++r)
            for (int e = rowStart[r]; e < rowStart[r + 1]; ++e) full[static_cast<std::size_t>(r) * nc + col[e]] = val[e];
        dense = true;
    } else {
        dense = false;
        full.clear();
    }
    buildPanels(*this);
}

void Sys::Csr::prune(const double* scale, double tol, const double* peak) {
    const int nr = rows();
    int kept = 0;
    for (int r = 0; r < nr; ++r) {
        const int e0 = rowStart[r], e1 = rowStart[r + 1];
        rowStart[r] = kept;
        for (int e = e0; e < e1; ++e) {
            const double size = peak ? peak[e] : std::fabs(val[e]);
            if (size * scale[col[e]] < tol) continue;  // NaN is kept
            col[kept] = col[e];
            val[kept] = val[e];
            ++kept;
        }
    }
    if (nr > 0) rowStart[nr] = kept;
    col.resize(static_cast<std::size_t>(kept));
    val.resize(static_cast<std::size_t>(kept));
    fin(ncols, false);
}

void Sys::Csr::apply(const double* in, double* out) const {
    if (!panels.empty() && rowStart.back() == panStored) {
        products(*this, in, out);
        return;
    }
    // Entries set by hand without fin, or rewritten after it.
    const int nr = rows();
    if (dense) {
        for (int r = 0; r < nr; ++r) {
            const double* row = full.data() + static_cast<std::size_t>(r) * ncols;
            double s = 0.0;
            for (int c = 0; c < ncols; ++c) s += row[c] * in[c];
            out[r] = s;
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

namespace {

// Entry (r, c) of blocks placed side by side (a block without this row
// count holds no entries).
double blockAt(std::initializer_list<const Mat*> blocks, int rows, int r, int c) {
    for (const Mat* b : blocks) {
        if (c < b->cols) return b->rows == rows ? b->d[static_cast<std::size_t>(r) * b->cols + c] : 0.0;
        c -= b->cols;
    }
    return 0.0;
}

}  // namespace

bool Sys::Csr::refill(int nr, std::initializer_list<const Mat*> blocks, const double* scale, double tol) {
    int total = 0;
    for (const Mat* b : blocks) total += b->cols;
    if (nr != rows() || total != ncols) return false;
    for (int r = 0; r < nr; ++r) {
        int e = rowStart[r];
        for (int c = 0; c < total; ++c) {
            const double v = blockAt(blocks, nr, r, c);
            const bool stored = e < rowStart[r + 1] && col[e] == c;
            if (stored)
                val[e++] = v;
            else if (!(v == 0.0) && !(scale && std::fabs(v) * scale[c] < tol))  // NaN counts as nonzero
                return false;
            if (dense) full[static_cast<std::size_t>(r) * total + c] = stored ? v : 0.0;
        }
    }
    reloadPanels();
    return true;
}

// A panel holds the union of its rows' columns: an entry its row does not
// store stays the exact zero fin wrote there.
void Sys::Csr::reloadPanels() {
    for (const Panel& pn : panels)
        for (int j = 0; j < pn.rows; ++j) {
            const int r = panRow[pn.rowOfs + j];
            if (r < 0) continue;
            const int* pc = panCol.data() + pn.colOfs;
            int q = 0;
            for (int e = rowStart[r]; e < rowStart[r + 1]; ++e) {
                while (pc[q] < col[e]) ++q;
                panVal[pn.valOfs + static_cast<std::size_t>(q) * pn.rows + j] = val[e];
            }
        }
}

// ---------------------------------------------------------------------------
// The folded product of a sample's end

namespace {

// The trapezoidal update of state k as a sum over rows of cx: calls
// f(row, weight) for each, and returns the weight of x itself.
template <class F>
double stateSources(const Sys& s, int k, F f) {
    if (k < s.ncap) {
        f(k, -2.0 * s.gc[static_cast<std::size_t>(k)]);
        return -1.0;
    }
    for (std::size_t set = 0; set < s.gl.size(); ++set) {
        const Mat& Y = s.gl[set];
        const int o = s.lofs[set], a = k - o;
        if (a < 0 || a >= Y.rows) continue;
        for (int b = 0; b < Y.cols; ++b) f(o + b, 2.0 * Y.d[static_cast<std::size_t>(a) * Y.cols + b]);
        return 1.0;
    }
    return 1.0;
}

// Entry of column c in cn's stored entries first .. last-1 (ascending
// columns), searched from `from`; -1 when it stores none.
int entryOf(const Sys::Csr& cn, int c, int from, int last) {
    while (from < last && cn.col[from] < c) ++from;
    return from < last && cn.col[from] == c ? from : -1;
}

// cn's values from cx, cy, gc and gl: row by row, each source row of cx
// added at its weight into the entries of its columns, then x's own weight
// on the diagonal; the outputs copied from cy. False when cn does not store
// a column they need (cx's or cy's pattern changed since foldStep).
bool foldValues(Sys& s) {
    Sys::Csr& cn = s.cn;
    const Sys::Csr& cx = s.cx;
    bool fits = true;
    for (int k = 0; k < s.nx; ++k) {
        const int first = cn.rowStart[k], last = cn.rowStart[k + 1];
        std::fill(cn.val.begin() + first, cn.val.begin() + last, 0.0);
        const double own = stateSources(s, k, [&](int src, double w) {
            int e = first;
            for (int q = cx.rowStart[src]; q < cx.rowStart[src + 1] && fits; ++q) {
                e = entryOf(cn, cx.col[q], e, last);
                fits = e >= 0;
                if (fits) cn.val[e] += w * cx.val[q];
            }
        });
        const int d = entryOf(cn, k, first, last);
        if (!fits || d < 0) return false;
        cn.val[d] += own;
    }
    const Sys::Csr& cy = s.cy;
    for (int r = 0; r < cy.rows(); ++r)
        for (int q = cy.rowStart[r], e = cn.rowStart[s.nx + r]; q < cy.rowStart[r + 1]; ++q, ++e) {
            if (e >= cn.rowStart[s.nx + r + 1] || cn.col[e] != cy.col[q]) return false;
            cn.val[e] = cy.val[q];
        }
    return true;
}

}  // namespace

void Sys::foldStep() {
    cn = Csr{};
    cn.rowStart.assign(1, 0);
    std::vector<int> cols;
    for (int k = 0; k < nx; ++k) {
        cols.assign(1, k);
        stateSources(*this, k, [&](int src, double) {
            cols.insert(cols.end(), cx.col.begin() + cx.rowStart[src], cx.col.begin() + cx.rowStart[src + 1]);
        });
        std::sort(cols.begin(), cols.end());
        cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
        cn.col.insert(cn.col.end(), cols.begin(), cols.end());
        cn.rowStart.push_back(static_cast<int>(cn.col.size()));
    }
    for (int r = 0; r < cy.rows(); ++r) {
        cn.col.insert(cn.col.end(), cy.col.begin() + cy.rowStart[r], cy.col.begin() + cy.rowStart[r + 1]);
        cn.rowStart.push_back(static_cast<int>(cn.col.size()));
    }
    cn.val.assign(cn.col.size(), 0.0);
    foldValues(*this);
    cn.fin(nx + nu + np, false);
}

bool Sys::refoldStep() {
    if (cn.rows() != nx + cy.rows() || cx.rows() != nx || cn.ncols != cx.ncols || cn.ncols != cy.ncols ||
        !foldValues(*this))
        return false;
    cn.reloadPanels();
    return true;
}

}  // namespace dk
