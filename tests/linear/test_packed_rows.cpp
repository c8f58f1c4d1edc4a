#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "linear/lin_sys.h"

namespace {

// The panel product against the plain row-by-row sum, for shapes that leave
// every kind of last panel (one to four row pairs, an odd row padded) and
// odd and even state counts, with and without states; full rows, and rows
// that start one column left of the diagonal (Hessenberg), whose panels
// skip their leading zero columns.
TEST(PackedRows, MatchesPlainProduct) {
    for (bool hessenberg : {false, true})
    for (int rows : {1, 2, 3, 5, 8, 9, 14, 16, 26, 40}) {
        for (int n : {0, 1, 2, 7, 34}) {
            vex::PackedRows p;
            p.resize(rows, n);
            std::vector<double> m(static_cast<std::size_t>(rows) * (n + 1));
            for (int r = 0; r < rows; ++r)
                for (int j = 0; j <= n; ++j) {
                    const bool zero = hessenberg && j < n && j < r - 1;
                    const double v = zero ? 0.0 : std::sin(1.0 + 7.0 * r + 3.1 * j);
                    m[static_cast<std::size_t>(r) * (n + 1) + j] = v;
                    p.at(r, j) = v;
                }
            if (hessenberg) p.skipLeadingZeros();
            std::vector<double> z(static_cast<std::size_t>(n));
            for (int j = 0; j < n; ++j) z[j] = std::cos(0.3 + 1.7 * j);
            const double x = -0.625;
            p.apply(z.data(), x);
            for (int r = 0; r < rows; ++r) {
                double want = m[static_cast<std::size_t>(r) * (n + 1) + n] * x;
                for (int j = 0; j < n; ++j) want += m[static_cast<std::size_t>(r) * (n + 1) + j] * z[j];
                EXPECT_NEAR(p.out[r], want, 1e-13) << rows << " rows, " << n << " states, row " << r << ", " << hessenberg;
            }
        }
    }
}

}  // namespace
