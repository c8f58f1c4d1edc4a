/*
 * Builds settled power-amp cores for the tests and measures them. settledCore settles one core per
 * mismatch value under a mutex and hands out copies. drive feeds a function of time through a core
 * one sample at a time with denormals flushed. gainAt drives a sine through drive and correlates
 * the output against it.
 */
#include "tests/poweramp/pa_test_util.h"

#include <cmath>
#include <map>
#include <mutex>

#include "dk/denormals.h"

namespace patest {

void settleInPlace(tpa::Core& c) {
    dk::ScopedFlushDenormals ftz;
    // 0.6 s of samples; at 48000 Hz this is 28800 silent runs.
    const long n = static_cast<long>(0.6 * c.rate);
    for (long s = 0; s < n; ++s) c.run(0, 0, 0, 0);
}

tpa::Core settledCore(double mismatch) {
    static std::mutex m;
    static std::map<double, tpa::Core> cores;
    std::lock_guard<std::mutex> lock(m);
    auto it = cores.find(mismatch);
    if (it == cores.end()) {
        tpa::Vals v;
        v.mismatch = mismatch;
        tpa::Core c;
        c.init(RATE, v);
        settleInPlace(c);
        it = cores.emplace(mismatch, c).first;
    }
    // A copy is returned, so a caller can run it without moving the cached core.
    return it->second;
}

void drive(tpa::Core& c, int n, const std::function<double(double)>& x,
           const std::function<void(int, double)>& sink) {
    dk::ScopedFlushDenormals ftz;
    for (int s = 0; s < n; ++s) sink(s, c.run(x(s / c.rate), 0, 0, 0));
}

double gainAt(tpa::Core c, double f, double amp) {
    const double w = 2 * M_PI * f;
    const int lead = static_cast<int>(0.1 * c.rate), len = static_cast<int>(0.1 * c.rate);
    double re = 0, im = 0;
    drive(c, lead + len, [&](double t) { return amp * std::sin(w * t); },
          [&](int s, double y) {
              // Lead-in samples are discarded so the start-up transient stays out of the sums.
              if (s < lead) return;
              const double t = s / c.rate;
              re += y * std::sin(w * t);
              im += y * std::cos(w * t);
          });
    // For an output A sin(wt+φ), re and im are about A·len/2·cos φ and A·len/2·sin φ, so
    // 2·hypot/len gives A and dividing by amp gives the gain.
    return 2 * std::hypot(re, im) / len / amp;
}

}  // namespace patest
