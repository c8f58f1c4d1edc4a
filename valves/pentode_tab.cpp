/*
 * Builds the tables pentodeTab reads for one pentode's constants: softplus^ex, 1 + tanh, 64
 * Hermite cubics of m^ex on [1, 2], and per-octave factors.
 */
#include "valves/pentode_tab.h"

#include <cmath>

namespace b15 {

PentodeTab makePentodeTab(const PentodeD& d) {
    PentodeTab t;
    t.softplusPow = makeSoftplusPowTable(d.ex, PENTODE_TAB_X0, PENTODE_TAB_LEN);
    t.secondary = makeOnePlusTanhTable(SECONDARY_X0, SECONDARY_PER_UNIT, SECONDARY_LEN);
    // Hermite cubic of m^ex on each segment, in the local coordinate with
    // end slopes per unit of it.
    const double h = 1.0 / PentodeTab::MANT_SEGS;
    for (int j = 0; j < PentodeTab::MANT_SEGS; ++j) {
        const double m0 = 1.0 + j * h, m1 = m0 + h;
        const double y0 = std::pow(m0, d.ex), y1 = std::pow(m1, d.ex);
        // End slopes times h are per unit of the local coordinate, which runs from 0 to 1 across a
        // segment of width h.
        const double d0 = d.ex * std::pow(m0, d.ex - 1.0) * h, d1 = d.ex * std::pow(m1, d.ex - 1.0) * h;
        t.mant[static_cast<std::size_t>(j)] = {{y0, d0, 3.0 * (y1 - y0) - 2.0 * d0 - d1, 2.0 * (y0 - y1) + d0 + d1}};
    }
    for (int k = 0; k <= PentodeTab::MAX_OCTAVE; ++k) {
        const double s = std::pow(std::ldexp(1.0, k) / d.kp, d.ex);
        t.scale[static_cast<std::size_t>(k)] = s;
        // For e2 = 2^k m, t = 64 (e2 2^-k - 1), so dt/de2 = 64 2^-k; e.g. e2 = 10 has k = 3 and m
        // = 1.25.
        t.slope[static_cast<std::size_t>(k)] = std::ldexp(s, -k) * PentodeTab::MANT_SEGS;
    }
    return t;
}

}  // namespace b15
