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
    double audioSeconds = 0;  // audio time those calls produced
};

// mono: the source at 48 kHz (resampled here for other host rates).
vexhost::Status measure(const std::string& pluginPath, const Config& config, const std::vector<float>& mono,
                        int blockSize, Measurement& result);

}  // namespace vexbench
