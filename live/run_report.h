#pragma once
// The run's real-time figures as one JSON line: printed on exit and written
// to --report FILE.

#include <cstdint>
#include <string>

#include "live/cycle_histogram.h"

namespace vexlive {

struct RunFigures {
    uint32_t rate = 0;
    uint32_t frames = 0;  // per period
    uint64_t framesPlayed = 0;
    uint64_t xruns = 0;
    uint64_t silentCycles = 0;
    uint64_t controllerEvents = 0;
    uint64_t programChanges = 0;
    CycleSummary callback;  // thread CPU time per cycle, ns
    uint32_t pluginLatency = 0;
    uint32_t outputLatencyMin = 0, outputLatencyMax = 0;  // as JACK reports it
    bool realTime = false;
};

std::string reportJson(const RunFigures& figures);

}  // namespace vexlive
