#pragma once
// Building a core for a target: the nonlinear core with its resampling
// filters and operating point, or the linear core, plus the alignment delay
// that gives every core kind the plug-in's latency. Slow (circuits are
// compiled, operating points solved or fetched from the shared caches) and
// allocating: the plug-in runs it on activation or on the core builder's
// worker, never on the audio thread.
#include <cstdint>

#include "circuit/target.h"
#include "core/core.h"

namespace vex {

CoreBase* buildCore(const Target& t, double rate, int32_t alignDelay);

// Settles into the shared cache the power amplifier's operating point that a
// core for t at host rate `rate` adopts when it is built or its signal tap is
// switched to the amplifier. Real-time hosts leave that to the workers of
// activation and take whatever they have settled so far (an unsettled or a
// zero-mismatch point); an offline render calls this first, so that its sound
// does not depend on how far those workers got. Takes as long as 0.6 s of
// simulated time of the amplifier when the point is new.
void settlePowerAmp(const Target& t, double rate);

// One sample through a core and its alignment delay line.
double sampleThrough(CoreBase& core, double x);

}  // namespace vex
