#include "plugin/plugin.h"

// The operations the editor calls on the main thread. A change made in the
// editor always reaches the host inside a gesture: a lone change is wrapped
// in its own begin and end.

namespace {

using Ev = Plugin::GuiEv;

bool validIndex(int index) { return index >= 0 && index < N_PARAMS; }

}  // namespace

void requestFlush(const Plugin& pl) {
    if (!pl.host || !pl.host->get_extension) return;
    const auto* ext = static_cast<const clap_host_params*>(pl.host->get_extension(pl.host, CLAP_EXT_PARAMS));
    if (ext && ext->request_flush) ext->request_flush(pl.host);
}

double getParam(const Plugin& pl, int index) { return validIndex(index) ? pl.params[index].load() : 0.0; }

void setParam(Plugin& pl, int index, double value) {
    if (!validIndex(index)) return;
    const double v = clampParam(index, value);
    if (v == pl.params[index].load()) return;
    storeParam(pl, index, v);
    {
        std::lock_guard<std::mutex> lock(pl.eventMutex);
        if (pl.gestureParam == index)
            pl.guiEvents.push({{index, v, Ev::VALUE}});
        else
            pl.guiEvents.push({{index, 0.0, Ev::GESTURE_BEGIN}, {index, v, Ev::VALUE}, {index, 0.0, Ev::GESTURE_END}});
    }
    requestFlush(pl);
}

void gesture(Plugin& pl, int index, bool begin) {
    if (!validIndex(index)) return;
    {
        std::lock_guard<std::mutex> lock(pl.eventMutex);
        if (begin) {
            // A new gesture closes the open one, even on the same parameter.
            if (pl.gestureParam >= 0) pl.guiEvents.push({{pl.gestureParam, 0.0, Ev::GESTURE_END}});
            pl.gestureParam = index;
            pl.guiEvents.push({{index, 0.0, Ev::GESTURE_BEGIN}});
        } else {
            if (index != pl.gestureParam) return;
            pl.gestureParam = -1;
            pl.guiEvents.push({{index, 0.0, Ev::GESTURE_END}});
        }
    }
    requestFlush(pl);
}

void resetPeak(Plugin& pl) {
    pl.peakLoadPending.exchange(false);
    pl.inputPeak.exchange(0.0);
    pl.peakReset.exchange(true);
}

std::string statusLine(const Plugin& pl) { return pl.statusText; }
