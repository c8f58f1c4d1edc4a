#pragma once
// The main thread's loop while vex-live plays: it waits on the X connection
// and the signals, ticks the plug-in's timers at the periods it asked for,
// answers its main-thread requests, follows the server's changes and shows
// what the audio thread reports.

#include <string>

#include "live/audio_cycle.h"
#include "live/jack_session.h"
#include "live/live_window.h"
#include "live/preset_bank.h"

namespace vexlive {

struct LoopSetup {
    vexhost::Instance* instance = nullptr;
    AudioCycle* cycle = nullptr;
    JackSession* session = nullptr;
    LiveWindow* window = nullptr;  // null with --no-gui
    const PresetBank* bank = nullptr;  // what Program Change numbers
    int signalFd = -1;
    double seconds = 0.0;  // 0: no limit
    bool verbose = false;
    // Reloads the looped file at a new rate (null when none plays).
    std::function<vexhost::Status(double)> reloadLoop;
};

enum class LoopEnd { closed, signalled, timeUp, serverGone, failed };

struct LoopResult {
    LoopEnd end = LoopEnd::closed;
    std::string message;  // the server's reason, or what failed
    uint64_t programChanges = 0;
};

LoopResult runMainLoop(const LoopSetup& setup);

}  // namespace vexlive
