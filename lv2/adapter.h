#pragma once
// One LV2 plug-in instance: the CLAP instance of the amp and what the LV2
// host connects to it. The UI reaches this record through instance-access.
//
// Threads: instantiate, activate, deactivate, state restore and cleanup run
// on the host's instantiation thread, never beside run(); run() and
// connect_port on its audio thread; state save may run beside run().

#include <atomic>
#include <cstdint>

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include "lv2/clap_side.h"
#include "lv2/param_events.h"
#include "lv2/ports.h"

namespace vexlv2 {

struct Adapter {
    ClapSide clap;
    const Variant* variant = nullptr;
    double sampleRate = 48000.0;
    // Frames per CLAP process call: the host's announced block length, or
    // our own size when it announces none; longer runs are split.
    uint32_t maxBlock = 0;
    bool active = false;
    int64_t steadyTime = 0;

    // ---- ports (connected by the host) ----
    const float* controls[N_PARAMS] = {};
    float* latencyOut = nullptr;
    const float* freewheel = nullptr;
    const float* audioIn[2] = {};
    float* audioOut[2] = {};

    // ---- audio thread: the control values last handed to the plug-in ----
    float seen[N_PARAMS] = {};
    bool known[N_PARAMS] = {};
    ControlEvents events;
    bool freewheeling = false;  // the render mode last set
    // A restored state holds until the host moves a port: the next block
    // takes the ports' values as seen without sending them.
    std::atomic<bool> adoptPorts{false};

    // ---- editor events the audio thread drained, for the UI ----
    EditorEventRing editorEvents;
    RingOutput toUi{editorEvents};

    // ---- URIDs ----
    LV2_URID stateKey = 0;
    LV2_URID atomString = 0;
};

// The descriptor's state interface (state.cpp).
const void* stateInterface();

}  // namespace vexlv2
