#pragma once
// The editor's frequency-response curves: the small-signal gain of the
// preamp (and, with the signal tap "Amp", of the power amplifier at its
// operating point, and of the speaker when it is on) at 120 frequencies
// from 20 Hz to 20 kHz, in dB relative to 1 kHz.
#include <vector>

#include "poweramp/pa_circuit.h"
#include "circuit/parts.h"

namespace vex {

inline constexpr int CURVE_POINTS = 120;

// Frequency of curve point i: 20 Hz x 1000^(i/119), logarithmic to 20 kHz.
double curveFreq(int i);

// The comparison setting: pots at the position the taper law gives knob 5,
// middle and presence at half, every switch and modification off, all
// valves 12AX7; channel and input jack as in `current`.
Setting referenceSetting(const Setting& current, int taper);

// The curve of one setting into out (resized to CURVE_POINTS). amp: the power
// amplifier at its operating point (its runner's Jacobians linearise the
// valves, diodes and core), or null for the preamp alone. Stock valves use
// the default triode model; other valve types solve the operating point.
// A gain below 1e-12 of the 1 kHz gain reads -240 dB.
void toneCurve(const Parts& parts, const Setting& setting, double fs, const tpa::Core* amp, bool speaker,
               std::vector<double>& out);

}  // namespace vex
