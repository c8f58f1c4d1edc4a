#pragma once
// Small-signal data of the six preamp triodes at their DC operating point.
#include <vector>

#include "circuit/parts.h"

namespace vex {

// One triode linearised at its operating point.
struct TriSS {
    double gm;   // transconductance dIp/dVgk, siemens
    double rp;   // plate resistance, ohms
    double cgk;  // grid-cathode capacitance, farads
    double cgp;  // grid-plate capacitance, farads
};

// Finds the operating point with the nonlinear preamp and linearises V101A,
// V101B, V102A, V102B, V103A (cathode follower) and V103B, in that order.
std::vector<TriSS> smallSignal(const Parts& parts, const Setting& setting, double fs);

}  // namespace vex
