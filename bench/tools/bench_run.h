#pragma once
// Runs one configuration through a fresh plug-in instance and measures the
// CPU time of its process calls.
#include <string>
#include <vector>

#include "bench/tools/bench_configs.h"
#include "host/clap_host.h"

namespace vexbench {

struct Measurement {
    double cpuSeconds = 0;    // CPU time of the process calls (calling thread)
    double wallSeconds = 0;   // their wall-clock time (the pool's threads included)
    double audioSeconds = 0;  // audio time those calls produced
    int calls = 0;            // timed calls
};

// x at ratio times its rate, by linear interpolation: enough for a load
// measurement.
std::vector<float> resampled(const std::vector<float>& x, double ratio);

// mono: the source at 48 kHz (resampled here for other host rates).
// poolThreads: workers of the host's thread pool offered to the plug-in (0:
// none).
vexhost::Status measure(const std::string& pluginPath, const Config& config, const std::vector<float>& mono,
                        int blockSize, int poolThreads, Measurement& result);

}  // namespace vexbench
