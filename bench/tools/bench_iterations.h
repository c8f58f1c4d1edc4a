#pragma once
// The power amplifier's Newton iterations per sample for one configuration:
// the amp core the plug-in builds for its parameters, played sample by
// sample in this process with a probe on the power amplifier's solver.
#include <string>
#include <vector>

#include "bench/tools/bench_configs.h"
#include "bench/tools/solver_probe.h"

namespace vexbench {

// Changes to the power amplifier's solver options, for trying a lever
// without rebuilding the plug-in: "name=value" with a name of dk::Options
// among maxIter, maxFull, maxSweeps, maxStep, stepTol, contract, tol.
bool applySolverChange(const std::string& change, dk::Options& o);

// The counts of one run and the core's output (full-scale units).
struct IterationRun {
    SolverCounts counts;
    std::vector<double> output;
};

// mono: the source at 48 kHz (resampled for other host rates); changes:
// applied to the solver's options before the first sample. False, with a
// reason, when the configuration runs no power amplifier (tap Preamp, the
// linear amp) or the probe missed samples.
bool countIterations(const Config& config, const std::vector<float>& mono, const std::vector<std::string>& changes,
                     IterationRun& run, std::string& why);

// The counts as a Markdown table and a summary line.
void printIterations(const std::string& name, const SolverCounts& counts);

}  // namespace vexbench
