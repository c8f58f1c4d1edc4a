// The host timer that drives the editor (main thread, every 33 ms): status
// values, the X events of the editor window and its repaints. The editor
// has no thread of its own.
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "editor/gui.h"
#include "editor/interaction.h"
#include "editor/x_errors.h"
#include "plugin/plugin.h"

namespace {

constexpr uint32_t TIMER_PERIOD_MS = 33;
// The CPU figure is rebuilt every 15 ticks (about half a second), so that it
// can be read; a change of the core text shows at once.
constexpr int STATUS_TICKS = 14;
constexpr double METER_DECAY_PER_TICK = 0.85;

const clap_host_timer_support* hostTimers(const Plugin& pl) {
    if (!pl.host || !pl.host->get_extension) return nullptr;
    return static_cast<const clap_host_timer_support*>(pl.host->get_extension(pl.host, CLAP_EXT_TIMER_SUPPORT));
}

std::string coreText(const Plugin& pl) {
    const int factor = osFactor(pl.params[P_OVERSAMPLING].load());
    const char* eco = factor == 2 && pl.params[P_ECO].load() > 0.5 ? " eco" : "";
    char text[96];
    std::snprintf(text, sizeof text, "%dx oversampling%s \xC2\xB7 %.0f Hz \xC2\xB7 stereo%s", factor, eco,
                  pl.sampleRate, pl.idle.load() ? " \xC2\xB7 idle (silent input)" : "");
    return text;
}

void refreshStatusLine(Plugin& pl) {
    std::string core = coreText(pl);
    if (++pl.statusTicks <= STATUS_TICKS && core == pl.statusCore) return;
    pl.statusTicks = 0;
    char text[160];
    std::snprintf(text, sizeof text, "CPU %.0f %% of one core \xC2\xB7 %s", 100.0 * pl.cpuLoad.load(), core.c_str());
    pl.statusCore = std::move(core);
    pl.statusText = text;
}

// Copies what the audio thread and the curve job left for the editor.
// True when new response curves are ready: the frame that asks for them
// must then be drawn, although nothing else on the panel changed.
bool refreshStatus(Plugin& pl, vexgui::Gui& gui) {
    const double peak = pl.inputPeak.load();
    gui.peakDb = peak > 0.0 ? 20.0 * std::log10(peak) : -999.0;
    const bool curvesReady = pl.curveReady.exchange(false);
    if (curvesReady) gui.curveKey.clear();
    refreshStatusLine(pl);
    for (int i = 0; i < 5; ++i)
        gui.stageDrive[i] = std::max(METER_DECAY_PER_TICK * gui.stageDrive[i], pl.stageMeters[i].load());
    return curvesReady;
}

}  // namespace

void registerTimer(Plugin& pl) {
    if (pl.timerId != CLAP_INVALID_ID) return;
    const clap_host_timer_support* timers = hostTimers(pl);
    if (!timers || !timers->register_timer) return;
    clap_id id = CLAP_INVALID_ID;
    pl.timerId = timers->register_timer(pl.host, TIMER_PERIOD_MS, &id) ? id : CLAP_INVALID_ID;
}

void unregisterTimer(Plugin& pl) {
    if (pl.timerId == CLAP_INVALID_ID) return;
    const clap_host_timer_support* timers = hostTimers(pl);
    if (timers && timers->unregister_timer) timers->unregister_timer(pl.host, pl.timerId);
    pl.timerId = CLAP_INVALID_ID;
}

// A busy editor (another main-thread call in progress) skips the tick; its
// events wait for the next one. Whatever a callable throws ends the tick.
void on_timer(const clap_plugin* p, clap_id) {
    if (!p) return;
    Plugin& pl = self(p);
    qvx::Guard guard;
    std::unique_lock<std::recursive_mutex> lock(pl.guiMutex, std::try_to_lock);
    if (!lock.owns_lock() || !pl.gui) return;
    try {
        const bool curvesReady = refreshStatus(pl, *pl.gui);
        vexgui::serviceWindow(*pl.gui, curvesReady);
    } catch (...) {
    }
}

const clap_plugin_timer_support EXT_TIMER = {on_timer};
