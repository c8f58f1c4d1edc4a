#include "valves/tab1.h"

#include <cmath>

namespace b15 {
namespace {

Tab1 sampled(double x0, double k, int len) {
    Tab1 t;
    t.x0 = x0;
    t.k = k;
    t.len = len;
    t.y.resize(std::size_t(len));
    t.dy.resize(std::size_t(len));
    return t;
}

// The Hermite cubic of every segment on t in [0, 1], with end slopes d0, d1
// per unit of t.
void fillSegments(Tab1& t) {
    const int len = t.len;
    t.seg.resize(std::size_t(len - 1));
    for (std::size_t j = 0; j + 1 < std::size_t(len); ++j) {
        const double y0 = t.y[j], y1 = t.y[j + 1];
        const double d0 = t.dy[j] / t.k, d1 = t.dy[j + 1] / t.k;
        t.seg[j] = {{y0, d0, 3.0 * (y1 - y0) - 2.0 * d0 - d1, 2.0 * (y0 - y1) + d0 + d1}};
    }
}

}  // namespace

Tab1 makeSoftplusPowTable(double e, double x0, int len) {
    Tab1 t = sampled(x0, TAB_PER_UNIT, len);
    for (int j = 0; j < len; ++j) {
        const double x = double(j) / TAB_PER_UNIT + x0;
        const double s = std::log1p(std::exp(x));
        const double sig = 1.0 / (1.0 + std::exp(-x));
        const double sem1 = std::pow(s, e - 1.0);  // s^(e-1)
        t.y[std::size_t(j)] = s * sem1;
        t.dy[std::size_t(j)] = sig * sem1 * e;
    }
    fillSegments(t);
    return t;
}

Tab1 makeOnePlusTanhTable(double x0, double k, int len) {
    Tab1 t = sampled(x0, k, len);
    // From w = e^(-2|x|), so that 1 + tanh keeps its relative accuracy where
    // tanh nears -1.
    for (int j = 0; j < len; ++j) {
        const double x = double(j) / k + x0;
        const double w = std::exp(-2.0 * std::fabs(x));
        t.y[std::size_t(j)] = 2.0 * (x >= 0.0 ? 1.0 : w) / (1.0 + w);
        t.dy[std::size_t(j)] = 4.0 * w / ((1.0 + w) * (1.0 + w));
    }
    fillSegments(t);
    return t;
}

}  // namespace b15
