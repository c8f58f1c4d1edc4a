#pragma once
// Hands a target's reverb settings to a core's reverb channel: the first
// call builds it, later calls move its level target and rebuild only when
// the tank switches between linear and nonlinear.
#include "circuit/target.h"
#include "reverb/reverb_circuit.h"

namespace vex {

// rate: the reverb's sample rate (used on the first call, when ready is false).
void setupReverb(trev::Rev& rev, bool& ready, double rate, const Target& t);

}  // namespace vex
