#pragma once
// Everything the JACK process callback touches, and the callback itself.
// The record is filled on the main thread while the JACK client is inactive;
// while it is active the audio thread owns the fields marked so, and what
// crosses to the main loop goes through atomics and single-producer rings.
// The callback allocates nothing, takes no lock and makes no system call
// but JACK's own and two reads of its thread's CPU clock.

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "host/clap_host.h"
#include "live/cycle_histogram.h"
#include "live/loop_player.h"
#include "live/midi_map.h"
#include "live/spsc_ring.h"

namespace vexlive {

// A parameter change that reached the plug-in, for the main loop to show:
// from a controller (cc 0..127) or from the editor (cc -1; reported when
// its gesture ends).
struct ParamNote {
    clap_id param = CLAP_INVALID_ID;
    double value = 0.0;
    int cc = -1;
};

// The block's parameter events, sample-accurate, in time order.
struct BlockEvents {
    static constexpr uint32_t CAPACITY = 256;
    std::array<clap_event_param_value, CAPACITY> events{};
    uint32_t count = 0;

    // A full block keeps the latest value of a parameter it already carries.
    void add(uint32_t time, clap_id param, double value);
};

struct AudioCycle {
    // ---- set up on the main thread while the client is inactive ----
    vexhost::Instance* instance = nullptr;
    std::array<jack_port_t*, 2> inputs{};
    int inputCount = 1;
    std::array<jack_port_t*, 2> outputs{};
    jack_port_t* midiIn = nullptr;
    CcTable controllers;
    Loop* loop = nullptr;           // --play: the file instead of the inputs
    std::vector<float> loopFrames;  // inputCount blocks of maxFrames
    uint32_t maxFrames = 0;         // the plug-in's activation
    uint32_t rate = 0;

    // ---- audio thread ----
    int64_t steadyTime = 0;
    BlockEvents block;

    // ---- main thread to the audio thread ----
    // Leave the plug-in alone: the callback plays silence. inPlugin is set
    // while it calls the plug-in (see JackSession::quiesce).
    std::atomic<bool> hold{false};
    std::atomic<bool> inPlugin{false};

    // ---- written by JACK's notification thread, read by both ----
    std::atomic<uint32_t> serverRate{0};
    std::atomic<uint32_t> serverFrames{0};
    std::atomic<uint64_t> xruns{0};

    // ---- audio thread to the main loop ----
    CycleHistogram cpu;
    std::atomic<uint64_t> framesPlayed{0};  // at the plug-in's rate (restated when it changes)
    std::atomic<uint64_t> silentCycles{0};  // cycles the plug-in could not take (size or rate changing)
    std::atomic<uint64_t> controllerEvents{0};
    SpscRing<ParamNote, 1024> notes;
    SpscRing<uint8_t, 64> programs;
};

// The JACK process callback; arg is the AudioCycle.
int processCycle(jack_nframes_t frames, void* arg);

}  // namespace vexlive
