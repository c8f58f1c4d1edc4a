#pragma once
// Renders a mono signal held in memory through a fresh instance of a plug-in,
// with given parameter values, offline when the plug-in offers it, and
// returns the output aligned with the input.

#include <string>
#include <vector>

#include "host/clap_host.h"

namespace vexrender {

struct ParamValue {
    clap_id id;
    double value;
};

// The signal goes to both input channels (the plug-in then runs one engine,
// as for any mono source on a stereo track); the first output channel comes
// back, with the plug-in's latency removed, as many frames as the input.
vexhost::Status renderInMemory(const std::string& pluginPath, const std::vector<ParamValue>& params,
                               const std::vector<float>& input, double sampleRate, std::vector<float>& output);

}  // namespace vexrender
