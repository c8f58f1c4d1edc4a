#pragma once
// The power amplifier's Newton iterations per sample for one configuration:
// the amp core the plug-in builds for its parameters, played sample by
// sample in this process with a probe on the power amplifier's solver.
#include <string>
#include <vector>

#include "bench/tools/bench_configs.h"
#include "bench/tools/solver_probe.h"

namespace vexbench {

// mono: the source at 48 kHz (resampled for other host rates). False, with
// a reason, when the configuration runs no power amplifier (tap Preamp, the
// linear amp) or the probe missed samples.
bool countIterations(const Config& config, const std::vector<float>& mono, SolverCounts& counts,
                     std::string& why);

// The counts as a Markdown table and a summary line.
void printIterations(const std::string& name, const SolverCounts& counts);

}  // namespace vexbench
