// Cost of one idle tick of the editor timer: status refresh, meter decay,
// an empty X event queue and the repaint signature, with nothing changed so
// that no frame is drawn. The host calls it every 33 ms on its main thread.
// Needs an X server: run under `xvfb-run -a` when DISPLAY is unset.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "editor/gui.h"
#include "plugin/plugin.h"

namespace {

// One shown editor on the root window for all runs of the benchmark:
// settling it takes seconds, and closing the last connection would make
// the X server reset.
class ShownEditor {
public:
    ShownEditor() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            problem_ = "no X display: run under xvfb-run -a";
            return;
        }
        pl_ = makePlugin(&host_);
        const clap_plugin* p = &pl_->clapPlugin;
        clap_window root{};
        root.api = CLAP_WINDOW_API_X11;
        if (!EXT_GUI.create(p, CLAP_WINDOW_API_X11, false) || !EXT_GUI.set_parent(p, &root) || !EXT_GUI.show(p))
            problem_ = "the editor did not open";
        else if (!settle())
            problem_ = "the editor kept repainting before the measurement";
    }
    ~ShownEditor() {
        if (pl_) pl_->clapPlugin.destroy(&pl_->clapPlugin);
    }

    const std::string& problem() const { return problem_; }
    Plugin& plugin() { return *pl_; }

private:
    // Ticks at the host's pace until the first frames are out: the Expose
    // of the first map, the first status line, the response curves with
    // their background job and the 0.1 s request slot. Settled when the job
    // is done and no frame was drawn for a second; gives up after twenty.
    bool settle() {
        int quietTicks = 0;
        for (int tick = 0; tick < 600 && quietTicks < 30; ++tick) {
            const std::string before = pl_->gui->lastSignature;
            on_timer(&pl_->clapPlugin, 0);
            const bool quiet = pl_->gui->lastSignature == before && !pl_->curveBusy.load() && !pl_->gui->curvePending;
            quietTicks = quiet ? quietTicks + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        return quietTicks >= 30;
    }

    clap_host host_{};  // no host extensions: the benchmark fires the timer
    Plugin* pl_ = nullptr;
    std::string problem_;
};

void BM_IdleTimerTick(benchmark::State& state) {
    static ShownEditor editor;
    if (!editor.problem().empty()) {
        state.SkipWithError(editor.problem().c_str());
        return;
    }
    Plugin& pl = editor.plugin();
    const std::string settled = pl.gui->lastSignature;
    for (auto _ : state) on_timer(&pl.clapPlugin, 0);
    if (pl.gui->lastSignature != settled) state.SkipWithError("a frame was drawn during the idle ticks");
}
BENCHMARK(BM_IdleTimerTick);

}  // namespace
