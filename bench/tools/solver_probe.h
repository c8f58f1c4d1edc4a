#pragma once
// Per-sample statistics of one dk::Runner as it plays, for a benchmark tool.
//
// The runner keeps its statistics for the present sample only (iterations,
// the phase it ended in) and resets them when the next sample's Newton solve
// starts, so they must be read between its samples, which run inside the
// core's own loop. The probe finds that moment without changing the
// simulation: it stands in for the runner's device function (the same
// function is called, with the same arguments) and marks each sample's
// phase counter with a value the runner never writes. The runner writes the
// counter when a sample ends, in every phase, and evaluates its devices
// first thing in the next one (before it clears the iteration count): so
// the first device evaluation that finds the mark gone starts a new sample,
// and the statistics then are those of the sample just finished. Nothing in
// the signal path reads the statistics, and the plug-in itself carries no
// probe: its cost stays in this tool.
#include <cstdint>
#include <vector>

#include "dk/runner.h"

namespace vexbench {

// Counts over the samples of a run.
struct SolverCounts {
    std::vector<std::int64_t> iterations;  // [n]: samples that took n Newton iterations
    std::int64_t samples = 0;
    // Samples by the phase they ended in, and the iterations they took: the
    // block sweeps, the whole system, the rescue from the previous sample.
    std::int64_t phaseSamples[3] = {0, 0, 0};
    std::int64_t phaseIterations[3] = {0, 0, 0};
    std::int64_t failed = 0;      // samples counted as failures (unconverged, singular)
    std::int64_t factorisations = 0;  // fresh factorisations in reuse mode
    std::int64_t reuses = 0;          // factorisations reused
    std::int64_t iterationSum = 0;
};

// Attaches to one runner at a time (the device function has no context, so
// the probe is a process-wide one); not thread-safe.
class SolverProbe {
public:
    // Starts counting run's samples from its next step. The runner must
    // outlive the probe's use and keep its device function.
    void attach(dk::Runner& run);
    // Counts the sample the runner finished last, gives the device function
    // back and returns the counts.
    SolverCounts detach();

    // The device function in the runner's place while attached.
    static void evaluate(const dk::Dev& dev, const double* v, double* i, double* J);

private:
    void countFinishedSample();

    dk::Runner* run_ = nullptr;
    dk::DevFn original_ = nullptr;
    SolverCounts counts_;
    std::int64_t lastFails_ = 0, lastFactor_ = 0, lastReuse_ = 0;
};

}  // namespace vexbench
