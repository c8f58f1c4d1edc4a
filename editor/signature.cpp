// A short text of everything a frame shows; the timer repaints when it
// changes.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "editor/interaction.h"
#include "editor/panel_layout.h"

namespace vexgui {

namespace {

// Appends to a fixed buffer, cutting what does not fit.
struct Text {
    char buf[1024];
    size_t len = 0;

    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (len + 1 >= sizeof buf) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buf + len, sizeof buf - len, format, args);
        va_end(args);
        if (n > 0) len = std::min(sizeof buf - 1, len + size_t(n));
    }
};

// While a curve request waits for its slot, the signature changes every
// tenth of a second, so a frame goes out to make the request.
long long pendingTick(bool curvePending) {
    if (!curvePending) return 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return static_cast<long long>(seconds * 10.0);
}

}  // namespace

std::string Gui::signature() const {
    Text t;
    for (int i = 0; i < N_PARAMS; ++i) t.add("%.4g|", getParam(i));
    t.add("%.1f|", peakDb);
    // The meters enter by their drawn bar length: a frame is drawn exactly
    // when a bar grows or shrinks by a unit.
    for (double d : stageDrive) t.add("%d|", meterBarLength(d));
    if (presetStatus) {
        const PresetStatus p = presetStatus();
        t.add("%s|%d|", p.name.c_str(), int(p.moved));
    }
    t.add("%d|%d|%d|%s|", int(presets.listOpen), int(presets.naming), int(presets.confirming), presets.typed.c_str());
    t.add("%d|%d|%d|%d|%lld", dragKnob, hoverKnob, int(hoverActive), width, pendingTick(curvePending));
    t.add("%s", statusText().c_str());
    return std::string(t.buf, t.len);
}

}  // namespace vexgui
