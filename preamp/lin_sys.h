#pragma once
// The whole preamp as one linear, single-input discrete-time system. Its
// states z are the trapezoidal history currents of the capacitors: with the
// input u, the capacitor voltages are vc = A z + b u and the output is
// y = c.z + d u; after each sample z = g2 vc - z.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "preamp/dot.h"

namespace vex {

struct LinSys {
    int n = 0;                   // number of capacitors (states)
    std::vector<double> A;       // n x n, row-major: capacitor voltages per unit history current
    std::vector<double> b;       // n: capacitor voltages per volt of input
    std::vector<double> g2;      // n: 4 C fs, the history gain of each capacitor
    std::vector<double> c;       // n: output per unit history current
    double d = 0.0;              // output per volt of input
    std::vector<double> mc;      // one row of n per monitor, row-major
    std::vector<double> md;      // one value per monitor
};

// The per-sample rows of a linear single-input system (next states or
// capacitor voltages, outputs, monitors) as one matrix over its n states
// with the input as column n. A sample is one matrix-vector product, the
// whole cost of the linear models, so the layout serves that product: panels
// of up to eight rows stored column by column, each row pair one SSE2
// register (a row quadruple one AVX register where available). A panel
// keeps its row sums in registers while it walks the columns, loading each
// state once per panel, and alternates two sets of sums between even and odd
// columns so that consecutive additions do not wait for each other. The last panel is as short as the rows allow (padded with a
// zero row to an even height).
class PackedRows {
    typedef double Quad __attribute__((vector_size(32)));

public:
    static constexpr int PANEL = 8;

    // rows x (n + 1) zeros.
    void resize(int rows, int n) {
        rows_ = rows;
        n_ = n;
        const std::size_t padded = static_cast<std::size_t>(rows + rows % 2);
        m_.assign(padded * (n + 1), 0.0);
        out.assign(padded, 0.0);
    }
    int rows() const { return rows_; }
    // Entry of row r for state j, or for the input when j = n.
    double& at(int r, int j) {
        const int p = r - r % PANEL;
        const int h = std::min(PANEL, static_cast<int>(out.size()) - p);
        return m_[static_cast<std::size_t>(p) * (n_ + 1) + static_cast<std::size_t>(j) * h + r % PANEL];
    }
    // out = the rows applied to the states z and the input x.
    void apply(const double* z, double x);

    std::vector<double> out;  // the products of the last apply (padded)

private:
    // Rows p .. p + 2 H - 1, H row pairs: two pairs per register where the
    // panel has an even number of them and the processor four lanes.
    template <int H>
    [[gnu::always_inline]] inline void panel(int p, const double* z, double x) {
        constexpr int W = H % 2 == 0 ? 4 : 2;  // rows per register
        constexpr int R = 2 * H / W;           // registers per column
        using Lanes = std::conditional_t<W == 4, Quad, Pair>;
        const double* c = m_.data() + static_cast<std::size_t>(p) * (n_ + 1);
        Lanes s[R], t[R], m;
        for (int k = 0; k < R; ++k) s[k] = t[k] = Lanes{};
        int j = 0;
        for (; j + 2 <= n_; j += 2, c += 4 * H) {
            Lanes a, b;
            for (int l = 0; l < W; ++l) a[l] = z[j], b[l] = z[j + 1];
            for (int k = 0; k < R; ++k) {
                __builtin_memcpy(&m, c + W * k, sizeof m);
                s[k] += m * a;
                __builtin_memcpy(&m, c + 2 * H + W * k, sizeof m);
                t[k] += m * b;
            }
        }
        for (; j <= n_; ++j, c += 2 * H) {
            Lanes a;
            for (int l = 0; l < W; ++l) a[l] = j < n_ ? z[j] : x;
            for (int k = 0; k < R; ++k) {
                __builtin_memcpy(&m, c + W * k, sizeof m);
                s[k] += m * a;
            }
        }
        for (int k = 0; k < R; ++k) {
            const Lanes r = s[k] + t[k];
            __builtin_memcpy(&out[static_cast<std::size_t>(p + W * k)], &r, sizeof r);
        }
    }

    int rows_ = 0;
    int n_ = 0;
    std::vector<double> m_;  // panels of (n + 1) columns of their rows
};

}  // namespace vex
