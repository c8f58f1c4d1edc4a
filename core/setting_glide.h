#pragma once
// Control changes reach a running core in steps every 256 samples, each
// moving the working settings a fraction of the way toward the requested
// ones, so that a knob turn never recompiles the circuit per sample and never
// clicks.
#include "circuit/parts.h"

namespace vex {

// Moves the thirteen glided settings (pots, boosts, modifications) of work
// toward req: work += (req - work)(1 - a), snapping when within 1e-5.
// Returns whether anything changed. Channel, input jack, presence and valve
// types are not glided.
bool glideSettings(Setting& work, const Setting& req, double a);

// The glide factor a for one step of 256 samples at rate fs (time constant 15 ms).
double glideFactor(double fs);

}  // namespace vex
