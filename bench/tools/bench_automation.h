#pragma once
// The automation mode of vex-bench: the demo riff played through a fresh
// instance at 48 kHz in 256-frame blocks while the host (a) sweeps every knob
// each block, (b) flips one core switch every 100 ms, (c) loads a state every
// second on its main thread between blocks. Per scenario it reports the
// audio thread's CPU time per process call and the allocations and frees the
// audio thread made inside those calls.
#include <cstdint>
#include <string>
#include <vector>

#include "host/clap_host.h"

namespace vexbench {

struct CallStats {
    std::string scenario;
    double medianMs = 0, p999Ms = 0, maxMs = 0;
    int overBudget = 0;           // calls longer than the block's duration
    int calls = 0;
    std::uint64_t heapCalls = 0;  // allocations and frees on the audio thread
};

// Runs every scenario; activationHeapCalls receives what the first
// activation allocated on this thread, which proves that the plug-in's
// allocations reach the tool's counter.
vexhost::Status measureAutomation(const std::string& pluginPath, const std::vector<float>& mono,
                                  std::vector<CallStats>& result, std::uint64_t& activationHeapCalls);

}  // namespace vexbench
