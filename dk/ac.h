#pragma once
// AC small-signal analysis.
#include <complex>
#include <utility>
#include <vector>

#include "dk/net.h"

namespace dk {

// Complex transfer function v(outNode) - v(refNode) for a 1 V sine on input
// `in` at frequency f (Hz). gd[j] is the row-major count x count small-signal
// conductance matrix of device block j (entry (k, l) = d i[first + k] /
// d v[first + l]); blocks[j] = (first port, count). Node index 0 = ground.
std::complex<double> acResponse(const Net& net, const std::vector<std::vector<double>>& gd,
                                const std::vector<std::pair<int, int>>& blocks, double f, int in, int outNode,
                                int refNode);

}  // namespace dk
