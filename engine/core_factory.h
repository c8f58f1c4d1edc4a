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

// One sample through a core and its alignment delay line.
double sampleThrough(CoreBase& core, double x);

}  // namespace vex
