#include <cmath>
#include <cstring>
#include <mutex>

#include "plugin/plugin.h"
#include "valves/tube.h"

// Instance lifecycle: create, init, activate, deactivate, start, stop, reset,
// destroy and the extension table. Every callback runs on the main thread
// except start, stop and reset (audio thread).

namespace {

uint32_t lat_get(const clap_plugin*) { return LATENCY; }

// The engine keeps 150 ms of input to warm new cores up; a rate for which
// that is empty (or not a number) cannot be simulated.
bool usableRate(double rate) { return std::isfinite(rate) && 0.15 * rate >= 0.5; }

// The first core is built here, on the main thread, so that the first
// process call costs no more than any other; later cores are built by each
// engine's worker.
void createEngines(Plugin& pl) {
    pl.engineL.reset();
    pl.engineR.reset();
    pl.engineL = std::make_unique<vex::Engine>(pl.sampleRate);
    pl.engineR = std::make_unique<vex::Engine>(pl.sampleRate);
    pl.engineL->alignDelay = int32_t(LATENCY);
    pl.engineR->alignDelay = int32_t(LATENCY);
    pl.lastTarget = pl.target();
    pl.engineL->setTarget(pl.lastTarget);
    pl.engineR->seedFrom(*pl.engineL);
    pl.engineL->startBuilder();
    pl.engineR->startBuilder();
}

void restartProcessState(Plugin& pl) {
    pl.paramsChanged.exchange(true);
    pl.monoMode = true;
    pl.engineRStale = true;
    pl.targetPending = false;
    pl.declick.clear();
    for (int i = 0; i < N_PARAMS; ++i) pl.appliedParams[i] = pl.params[i].load();
}

}  // namespace

const clap_plugin_latency EXT_LATENCY = {lat_get};

Plugin* makePlugin(const clap_host* host) {
    Plugin* pl = nullptr;
    try {
        pl = new Plugin();
    } catch (...) {
        return nullptr;
    }
    pl->host = host;
    for (int i = 0; i < N_PARAMS; ++i) pl->params[i].exchange(PD[i].def);
    for (int i = 0; i < N_PARAMS; ++i) pl->appliedParams[i] = PD[i].def;
    pl->clapPlugin = {&DESC, pl,     pl_init,    pl_destroy, pl_activate, pl_deactivate,
                      pl_start, pl_stop, pl_reset, pl_process, pl_ext,      pl_main};
    return pl;
}

bool pl_init(const clap_plugin* p) {
    self(p).hostPool = hostThreadPool(self(p).host);
    static std::once_flag bankBuilt;
    try {
        std::call_once(bankBuilt, vex::buildValveBank);
    } catch (...) {
        // Out of memory: the bank is built on first use instead.
    }
    return true;
}

bool pl_activate(const clap_plugin* p, double rate, uint32_t, uint32_t maxFrames) {
    if (!usableRate(rate)) return false;
    Plugin& pl = self(p);
    try {
        pl.sampleRate = rate;
        joinWorkers(pl);
        prewarm(pl);
        startWarmup(pl);
        createEngines(pl);
        pl.bufL.assign(size_t(maxFrames) + 16, 0.0f);
        pl.bufR.assign(size_t(maxFrames) + 16, 0.0f);
        pl.engineL->reserve(int(maxFrames));
        pl.engineR->reserve(int(maxFrames));
    } catch (...) {
        joinWorkers(pl);
        pl.engineL.reset();
        pl.engineR.reset();
        return false;
    }
    restartProcessState(pl);
    return true;
}

void pl_deactivate(const clap_plugin* p) {
    Plugin& pl = self(p);
    joinWorkers(pl);
    pl.engineL.reset();
    pl.engineR.reset();
}

bool pl_start(const clap_plugin* p) {
    self(p).resetRequest.exchange(true);
    return true;
}

void pl_stop(const clap_plugin*) {}

void pl_reset(const clap_plugin* p) { self(p).resetRequest.exchange(true); }

void pl_main(const clap_plugin*) {}

void pl_destroy(const clap_plugin* p) {
    Plugin* pl = static_cast<Plugin*>(p->plugin_data);
    joinWorkers(*pl);
    closeEditor(*pl);
    delete pl;
}

const void* pl_ext(const clap_plugin*, const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_GUI)) return &EXT_GUI;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &EXT_TIMER;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &EXT_LATENCY;
    if (!std::strcmp(id, CLAP_EXT_RENDER)) return &EXT_RENDER;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &EXT_PARAMS;
    if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &EXT_PORTS;
    if (!std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS)) return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT)) return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &EXT_STATE;
    if (!std::strcmp(id, CLAP_EXT_PRESET_LOAD)) return &EXT_PRESET_LOAD;
    if (!std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT)) return &EXT_PRESET_LOAD;
    if (!std::strcmp(id, VEX_EXT_EDITOR_SNAPSHOT)) return &EXT_SNAPSHOT;
    if (!std::strcmp(id, CLAP_EXT_THREAD_POOL)) return &EXT_THREAD_POOL;
    return nullptr;
}
