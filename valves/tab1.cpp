#include "valves/tab1.h"

#include <cmath>

namespace b15 {

Tab1 makeSoftplusPowTable(double e, double x0, int len) {
    Tab1 t;
    t.x0 = x0;
    t.k = 32.0;
    t.len = len;
    t.y.resize(std::size_t(len));
    t.dy.resize(std::size_t(len));
    t.dyk.resize(std::size_t(len));
    for (int j = 0; j < len; ++j) {
        const double x = double(j) / 32.0 + x0;
        const double s = std::log1p(std::exp(x));
        const double sig = 1.0 / (1.0 + std::exp(-x));
        const double sem1 = std::pow(s, e - 1.0);  // s^(e-1)
        t.y[std::size_t(j)] = s * sem1;
        t.dy[std::size_t(j)] = sig * sem1 * e;
        t.dyk[std::size_t(j)] = t.dy[std::size_t(j)] / t.k;
    }
    return t;
}

}  // namespace b15
