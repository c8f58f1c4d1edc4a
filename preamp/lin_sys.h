#pragma once
// The whole preamp as one linear, single-input discrete-time system. Its
// states z are the trapezoidal history currents of the capacitors: with the
// input u, the capacitor voltages are vc = A z + b u and the output is
// y = c.z + d u; after each sample z = g2 vc - z.
#include <algorithm>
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
// register. A panel keeps its row sums in registers while it walks the
// columns, loading each state once per panel, and alternates two sets of sums
// between even and odd columns so that consecutive additions do not wait for
// each other. The last panel is as short as the rows allow (padded with a
// zero row to an even height).
class PackedRows {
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
    void apply(const double* z, double x) {
        const int padded = static_cast<int>(out.size());
        int p = 0;
        for (; p + PANEL <= padded; p += PANEL) panel<PANEL / 2>(p, z, x);
        switch ((padded - p) / 2) {
        case 3: panel<3>(p, z, x); break;
        case 2: panel<2>(p, z, x); break;
        case 1: panel<1>(p, z, x); break;
        default: break;
        }
    }

    std::vector<double> out;  // the products of the last apply (padded)

private:
    // Rows p .. p + 2 H - 1, H row pairs.
    template <int H>
    void panel(int p, const double* z, double x) {
        const double* c = m_.data() + static_cast<std::size_t>(p) * (n_ + 1);
        Pair s[H], t[H];
        for (int k = 0; k < H; ++k) s[k] = t[k] = Pair{0, 0};
        int j = 0;
        for (; j + 2 <= n_; j += 2, c += 4 * H) {
            const Pair a = {z[j], z[j]}, b = {z[j + 1], z[j + 1]};
            for (int k = 0; k < H; ++k) {
                s[k] += load2(c + 2 * k) * a;
                t[k] += load2(c + 2 * H + 2 * k) * b;
            }
        }
        for (; j <= n_; ++j, c += 2 * H) {
            const double v = j < n_ ? z[j] : x;
            const Pair a = {v, v};
            for (int k = 0; k < H; ++k) s[k] += load2(c + 2 * k) * a;
        }
        for (int k = 0; k < H; ++k) {
            const Pair r = s[k] + t[k];
            __builtin_memcpy(&out[static_cast<std::size_t>(p + 2 * k)], &r, sizeof r);
        }
    }

    int rows_ = 0;
    int n_ = 0;
    std::vector<double> m_;  // panels of (n + 1) columns of their rows
};

}  // namespace vex
