// Cost of one idle tick of the editor timer: status refresh, meter decay,
// an empty X event queue and the repaint signature, with nothing changed so
// that no frame is drawn. The host calls it every 33 ms on its main thread.
// Needs an X server: run under `xvfb-run -a` when DISPLAY is unset.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "editor/gui.h"
#include "plugin/plugin.h"

namespace {

void BM_IdleTimerTick(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no X display: run under xvfb-run -a");
        return;
    }
    clap_host host{};
    Plugin* pl = makePlugin(&host);
    const clap_plugin* p = &pl->clapPlugin;
    clap_window root{};
    root.api = CLAP_WINDOW_API_X11;
    if (!EXT_GUI.create(p, CLAP_WINDOW_API_X11, false) || !EXT_GUI.set_parent(p, &root) || !EXT_GUI.show(p)) {
        state.SkipWithError("the editor did not open");
        p->destroy(p);
        return;
    }
    // Settle: the Expose of the first map and the first status line.
    for (int i = 0; i < 32; ++i) on_timer(p, 0);
    const std::string settled = pl->gui->lastSignature;
    for (auto _ : state) on_timer(p, 0);
    if (pl->gui->lastSignature != settled) state.SkipWithError("a frame was drawn during the idle ticks");
    p->destroy(p);
}
BENCHMARK(BM_IdleTimerTick);

}  // namespace
