#pragma once
// The whole preamp as one linear, single-input discrete-time system. Its
// states z are the trapezoidal history currents of the capacitors: with the
// input u, the capacitor voltages are vc = A z + b u and the output is
// y = c.z + d u; after each sample z = g2 vc - z.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "dk/multiversion.h"
#include "dk/simd.h"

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
// columns so that consecutive additions do not wait for each other. The last
// panel is as short as the rows allow (padded with a zero row to an even
// height).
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
        first_.assign((padded + PANEL - 1) / PANEL, 0);
    }
    // Once the entries are in: each panel starts its walk at its first
    // column that is not zero in all of its rows.
    void skipLeadingZeros() {
        for (std::size_t q = 0; q < first_.size(); ++q) {
            const int p = static_cast<int>(q) * PANEL;
            const int h = std::min(PANEL, static_cast<int>(out.size()) - p);
            const double* col = m_.data() + static_cast<std::size_t>(p) * (n_ + 1);
            int j = 0;
            while (j < n_ && std::all_of(col + j * h, col + (j + 1) * h, [](double v) { return v == 0.0; })) ++j;
            first_[q] = j;
        }
    }
    int rows() const { return rows_; }
    // Entry of row r for state j, or for the input when j = n.
    double& at(int r, int j) {
        const int p = r - r % PANEL;
        const int h = std::min(PANEL, static_cast<int>(out.size()) - p);
        return m_[static_cast<std::size_t>(p) * (n_ + 1) + static_cast<std::size_t>(j) * h + r % PANEL];
    }
    // out = the rows applied to the states z and the input x.
    [[gnu::target("default")]] void apply(const double* z, double x);
#if VEX_AVX_VERSIONS
    [[gnu::target("avx")]] void apply(const double* z, double x);
#endif

    std::vector<double> out;  // the products of the last apply (padded)

private:
    // P panels of H row pairs from row p on and then HT pairs of a last
    // panel (none for 0), walked together from the first column any of them
    // needs, so that the processor has more independent sums in flight; two
    // pairs share a register where a panel has an even number of them and
    // the processor four lanes.
    template <int H, int P = 1, int HT = 0>
    [[gnu::always_inline]] inline void panels(int p, const double* z, double x) {
        constexpr int W = H % 2 == 0 ? 4 : 2;    // rows per register
        constexpr int R = 2 * H / W;             // registers per panel column
        constexpr int WT = HT % 2 == 0 ? 4 : 2;  // the same for the last panel
        constexpr int RT = HT == 0 ? 1 : 2 * HT / WT;
        using Lanes = std::conditional_t<W == 4, dk::V4, dk::V2>;
        using LastLanes = std::conditional_t<WT == 4, dk::V4, dk::V2>;
        const int q0 = p / PANEL;
        int j = first_[static_cast<std::size_t>(q0)];
        for (int q = 1; q < P + (HT > 0); ++q) j = std::min(j, first_[static_cast<std::size_t>(q0 + q)]);
        const double* c[P];
        for (int q = 0; q < P; ++q) c[q] = column(q0 + q, j, H);
        const double* cl = HT > 0 ? column(q0 + P, j, HT) : nullptr;
        Lanes s[P][R], t[P][R], m;
        LastLanes sl[RT], tl[RT], ml;
        for (int q = 0; q < P; ++q)
            for (int k = 0; k < R; ++k) s[q][k] = t[q][k] = Lanes{};
        for (int k = 0; k < RT; ++k) sl[k] = tl[k] = LastLanes{};
        for (; j + 2 <= n_; j += 2) {
            const Lanes a = z[j] - Lanes{}, b = z[j + 1] - Lanes{};
            for (int q = 0; q < P; ++q) {
                for (int k = 0; k < R; ++k) {
                    __builtin_memcpy(&m, c[q] + W * k, sizeof m);
                    s[q][k] += m * a;
                    __builtin_memcpy(&m, c[q] + 2 * H + W * k, sizeof m);
                    t[q][k] += m * b;
                }
                c[q] += 4 * H;
            }
            if constexpr (HT > 0) {
                const LastLanes al = z[j] - LastLanes{}, bl = z[j + 1] - LastLanes{};
                for (int k = 0; k < RT; ++k) {
                    __builtin_memcpy(&ml, cl + WT * k, sizeof ml);
                    sl[k] += ml * al;
                    __builtin_memcpy(&ml, cl + 2 * HT + WT * k, sizeof ml);
                    tl[k] += ml * bl;
                }
                cl += 4 * HT;
            }
        }
        for (; j <= n_; ++j) {
            const double v = j < n_ ? z[j] : x;
            const Lanes a = v - Lanes{};
            for (int q = 0; q < P; ++q) {
                for (int k = 0; k < R; ++k) {
                    __builtin_memcpy(&m, c[q] + W * k, sizeof m);
                    s[q][k] += m * a;
                }
                c[q] += 2 * H;
            }
            if constexpr (HT > 0) {
                const LastLanes al = v - LastLanes{};
                for (int k = 0; k < RT; ++k) {
                    __builtin_memcpy(&ml, cl + WT * k, sizeof ml);
                    sl[k] += ml * al;
                }
                cl += 2 * HT;
            }
        }
        for (int q = 0; q < P; ++q)
            for (int k = 0; k < R; ++k) {
                const Lanes r = s[q][k] + t[q][k];
                __builtin_memcpy(&out[static_cast<std::size_t>(p + q * PANEL + W * k)], &r, sizeof r);
            }
        if constexpr (HT > 0)
            for (int k = 0; k < RT; ++k) {
                const LastLanes r = sl[k] + tl[k];
                __builtin_memcpy(&out[static_cast<std::size_t>(p + P * PANEL + WT * k)], &r, sizeof r);
            }
    }
    // Column j of panel q, whose panel has h row pairs.
    const double* column(int q, int j, int h) const {
        return m_.data() + static_cast<std::size_t>(q * PANEL) * (n_ + 1) + static_cast<std::size_t>(j) * 2 * h;
    }
    // panels<PANEL / 2, P, HT> for the height of the last panel after the P
    // full ones from row p on.
    template <int P>
    [[gnu::always_inline]] inline void panelsAndLast(int p, const double* z, double x) {
        switch ((static_cast<int>(out.size()) - p - P * PANEL) / 2) {
        case 3: panels<PANEL / 2, P, 3>(p, z, x); break;
        case 2: panels<PANEL / 2, P, 2>(p, z, x); break;
        case 1: panels<PANEL / 2, P, 1>(p, z, x); break;
        default: panels<PANEL / 2, P>(p, z, x); break;
        }
    }
    // The last panel, shorter than PANEL rows.
    [[gnu::always_inline]] inline void lastPanel(int p, const double* z, double x) {
        switch ((static_cast<int>(out.size()) - p) / 2) {
        case 3: panels<3>(p, z, x); break;
        case 2: panels<2>(p, z, x); break;
        case 1: panels<1>(p, z, x); break;
        default: break;
        }
    }

    int rows_ = 0;
    int n_ = 0;
    std::vector<double> m_;  // panels of (n + 1) columns of their rows
    std::vector<int> first_;  // each panel's first column
};

}  // namespace vex
