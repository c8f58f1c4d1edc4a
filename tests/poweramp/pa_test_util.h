#pragma once
// Helpers shared by the power-amplifier tests.
#include <functional>

#include "poweramp/pa_circuit.h"

namespace patest {

inline constexpr double RATE = 48000;

// Runs a core for the settling time (0.6 s) in silence, as the cache does.
void settleInPlace(tpa::Core& c);

// A core at RATE with default values and the given mismatch, settled once
// per process and returned by copy.
tpa::Core settledCore(double mismatch);

// Gain (output amplitude / input amplitude) of the speaker voltage to a sine of
// amplitude amp at f, after 0.1 s of lead-in, measured by correlation over
// 0.1 s. The core is taken by value: the caller's copy is untouched.
double gainAt(tpa::Core c, double f, double amp);

// Runs n samples of input x(t) (t in seconds) and calls sink(index, output)
// after each.
void drive(tpa::Core& c, int n, const std::function<double(double)>& x,
           const std::function<void(int, double)>& sink);

}  // namespace patest
