#pragma once
// The per-instance record of the plug-in and its parameter table. Every host
// callback reaches the record through clap_plugin::plugin_data.
//
// Threads: the host's main thread owns lifecycle, state, parameter queries
// and the editor; the host's audio thread owns the process fields. What
// crosses between them is atomic (stored by exchange) or guarded by
// eventMutex (the editor event queue and the open gesture). The record's
// fields stand in one group per rule, each group headed by its rule.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clap/extensions.h"
#include "clap/presets.h"
#include "clap/vex_params.h"
#include "clap/vex_snapshot.h"
#include "engine/engine.h"
#include "plugin/declicker.h"
#include "plugin/event_ring.h"
#include "plugin/pool_tasks.h"
#include "circuit/target.h"

namespace vexgui {
struct Gui;
}

// Alignment delay of every engine, reported to the host as the latency.
inline constexpr uint32_t LATENCY = 31;

// One row of the parameter table: values are in the parameter's own unit.
struct ParamDesc {
    const char* name;
    double min;
    double max;
    double def;
    const char* const* choices;  // null for a continuous parameter
    int nChoices;
};

extern const ParamDesc PD[N_PARAMS];

namespace qvin {
// Choice names of the input reference.
extern const char* const N_REF[2];
}

struct Plugin {
    // One editor event waiting to be sent to the host.
    struct GuiEv {
        enum Kind : int32_t { VALUE = 0, GESTURE_BEGIN = 1, GESTURE_END = 2 };
        int32_t param;
        double value;
        Kind kind;
    };

    // ==== Set up on the main thread: at creation, or by activation while no
    // process call can run. While the instance is active they stay as they
    // are and any thread may read them; the engines themselves are run by
    // the audio thread alone. ====
    clap_plugin clapPlugin{};
    const clap_host* host = nullptr;
    const clap_host_thread_pool* hostPool = nullptr;  // null: the host has no thread pool
    double sampleRate = 48000.0;
    std::unique_ptr<vex::Engine> engineL;  // also the only engine in mono operation
    // The second channel's engine: it follows every target, and takes a copy
    // of engineL's state when the input channels part.
    std::unique_ptr<vex::Engine> engineR;

    // ==== Shared atomics: written by exchange, read by load, from the threads
    // named with each group; no other ordering between them. ====
    // Parameters: any thread writes a value, then sets paramsChanged; the
    // audio thread clears paramsChanged when it takes the values.
    std::atomic<double> params[N_PARAMS];
    std::atomic<bool> paramsChanged{true};
    // Input reference peak: the audio thread writes it, the editor reads it;
    // the editor asks for a restart through peakReset.
    std::atomic<double> inputPeak{0.0};
    std::atomic<bool> peakReset{false};
    // A peak restored from a saved state, taken over by the audio thread at
    // its next block start so that a block in flight cannot overwrite it.
    std::atomic<double> peakLoaded{0.0};
    std::atomic<bool> peakLoadPending{false};
    // Feedback for the editor: the audio thread writes, the timer reads.
    std::atomic<double> cpuLoad{0.0};
    std::atomic<double> stageMeters[5] = {};
    std::atomic<bool> idle{false};
    // Raised by the host's start and reset calls and by a stalled transport;
    // the audio thread clears it when it resets the engines.
    std::atomic<bool> resetRequest{false};
    // Port channel counts, set through the ports extension on the main thread.
    std::atomic<int32_t> inChannels{2};
    std::atomic<int32_t> outChannels{2};
    // Render mode, set through the render extension on the main thread; the
    // audio thread reads it at each block start. Offline (a bounce), core
    // switches complete inside the process call that brings them, and no
    // pause between calls counts as a stall.
    std::atomic<bool> offline{false};
    // The workers' flags: the curve job's progress, and the request to stop
    // that the main thread raises before it joins them.
    std::atomic<bool> curveBusy{false};
    std::atomic<bool> curveReady{false};
    std::atomic<bool> stopWorkers{false};

    // ==== Audio thread only: the process call's own state. Activation sets it
    // up on the main thread before any process call can run. ====
    std::vector<float> bufL;
    std::vector<float> bufR;
    // The block's core tasks; the host's pool threads read them while the
    // audio thread waits in request_exec.
    PoolTasks poolTasks;
    double appliedParams[N_PARAMS] = {};
    vex::Target lastTarget{};    // the target last built from params
    bool targetPending = false;  // a target waits for the end of the fade-out
    Declicker declick;           // the fade around a signal-tap change
    bool monoMode = true;        // engineR is not run: engineL's output serves both channels
    bool engineRStale = true;    // engineR's state is not engineL's: it needs a copy before it runs
    double outGainTarget = 1.0;
    double outGain = -1.0;
    int32_t meterSamples = 0;
    int64_t silentSamples = 0;
    int64_t lastProcessEnd = 0;

    // ==== Main thread only: the worker threads, started and joined there
    // (each engine also owns the worker that builds its cores). ====
    std::thread warmupThread;
    std::thread curveThread;

    // ==== Main thread only: the editor. guiMutex serialises the editor's
    // callbacks; the timer skips its tick while another one holds it. ====
    vexgui::Gui* gui = nullptr;
    void* display = nullptr;
    clap_id timerId = CLAP_INVALID_ID;
    std::recursive_mutex guiMutex;
    double editorWidth = 1200.0;
    double editorHeight = 0.0;
    std::string statusText;
    std::string statusCore;
    int32_t statusTicks = 0;
    // The preset the tone came from (empty: none, the defaults) and its
    // values, against which the editor marks a moved control; set by every
    // preset load and save (preset/).
    std::string presetName;
    double presetValues[N_PARAMS] = {};

    // ==== Guarded by eventMutex: the editor queues on the main thread; the
    // audio thread and the host's flush drain. The mutex is held only to copy
    // a few events, and the audio thread merely tries it, leaving the events
    // for the next block while the editor is queueing. A full ring (a host
    // that neither processes nor flushes) drops new events whole, gesture
    // pairs intact. ====
    std::mutex eventMutex;
    EventRing<GuiEv, 1024> guiEvents;
    int32_t gestureParam = -1;  // the parameter of the open gesture, or -1

    // The amp target described by the live parameter values.
    vex::Target target() const;
};

// The record behind a host's plug-in handle.
inline Plugin& self(const clap_plugin* p) { return *static_cast<Plugin*>(p->plugin_data); }

// Oversampling factor (1, 2, 4) of the oversampling parameter's value.
int osFactor(double oversampling);

// Stores a value into a parameter and marks the parameters as changed.
void storeParam(Plugin& pl, int index, double value);
// Clamps a value to the row's range; NaN becomes the maximum.
double clampParam(int index, double value);

// Host events in, editor events out (par_flush and every process call).
void apply_events(Plugin& pl, const clap_input_events* in);
void emit_gui(Plugin& pl, const clap_output_events* out);

// Operations the editor calls on the main thread.
double getParam(const Plugin& pl, int index);
void setParam(Plugin& pl, int index, double value);
void gesture(Plugin& pl, int index, bool begin);
void resetPeak(Plugin& pl);
std::string statusLine(const Plugin& pl);

// The editor's host timer (33 ms), registered when the host offers timer
// support; and the editor's end when the instance is destroyed: timer,
// window, record and display connection.
void registerTimer(Plugin& pl);
void unregisterTimer(Plugin& pl);
void closeEditor(Plugin& pl);
void on_timer(const clap_plugin* p, clap_id timerId);

// Asks the host to call par_flush soon, if it offers the params extension.
void requestFlush(const Plugin& pl);

// Creates an instance with its defaults; null when memory runs out.
Plugin* makePlugin(const clap_host* host);

// Power-amp operating points: settled on activation, the rest in the
// background; workers are stopped by flag and joined on the main thread.
void prewarm(const Plugin& pl);
void startWarmup(Plugin& pl);
void joinWorkers(Plugin& pl);

// Host callbacks.
bool par_v2t(const clap_plugin* p, clap_id id, double value, char* buf, uint32_t size);
bool par_t2v(const clap_plugin* p, clap_id id, const char* text, double* out);
bool pl_init(const clap_plugin* p);
void pl_destroy(const clap_plugin* p);
bool pl_activate(const clap_plugin* p, double rate, uint32_t minFrames, uint32_t maxFrames);
void pl_deactivate(const clap_plugin* p);
bool pl_start(const clap_plugin* p);
void pl_stop(const clap_plugin* p);
void pl_reset(const clap_plugin* p);
clap_process_status pl_process(const clap_plugin* p, const clap_process* process);
const void* pl_ext(const clap_plugin* p, const char* id);
void pl_main(const clap_plugin* p);

extern const clap_plugin_descriptor DESC;
extern const clap_plugin_params EXT_PARAMS;
extern const clap_plugin_audio_ports EXT_PORTS;
extern const clap_plugin_configurable_audio_ports EXT_CAP;
extern const clap_plugin_state EXT_STATE;
extern const clap_plugin_latency EXT_LATENCY;
extern const clap_plugin_render EXT_RENDER;
extern const clap_plugin_gui EXT_GUI;
extern const clap_plugin_timer_support EXT_TIMER;
extern const vex_plugin_editor_snapshot EXT_SNAPSHOT;
// Presets (preset/): the host browser's discovery and loading.
extern const clap_plugin_preset_load EXT_PRESET_LOAD;
extern const clap_preset_discovery_factory PRESET_DISCOVERY_FACTORY;
