// The editor snapshot: one editor frame drawn headlessly into a PNG, through
// a record made just for it and the same drawing as the window's.

#include <cairo/cairo.h>

#include <cmath>
#include <mutex>

#include "editor/gui.h"
#include "editor/panel_image.h"
#include "editor/panel_layout.h"
#include "plugin/gui_callables.h"
#include "plugin/plugin.h"

namespace {

constexpr uint32_t MIN_WIDTH = 600;
constexpr uint32_t MAX_WIDTH = 2600;
// Each request settles at most one power-amp operating point (the current
// setting's, then the stock reference's); the last one finds both cached.
constexpr int MAX_CURVE_ROUNDS = 3;

// Computes both curves with settled power-amp operating points. A request
// whose operating point is not cached yet draws with an unsettled one and
// starts the curve job; joining that job is the signal to ask again.
void settleCurves(Plugin& pl, vexgui::Gui& gui) {
    if (pl.curveThread.joinable()) pl.curveThread.join();
    for (int round = 0; round < MAX_CURVE_ROUNDS; ++round) {
        gui.requestCurves(gui.curveNow, gui.curveStock);
        if (!pl.curveThread.joinable()) return;
        pl.curveThread.join();
    }
    gui.requestCurves(gui.curveNow, gui.curveStock);
}

bool drawPng(vexgui::Gui& gui, const char* path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gui.width, gui.height);
    cairo_t* cr = cairo_create(surface);
    gui.drawTo(cr);
    cairo_destroy(cr);
    const bool written = cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

bool snap_write_png(const clap_plugin* p, const char* path, uint32_t width) {
    if (!p || !path || width < MIN_WIDTH || width > MAX_WIDTH) return false;
    Plugin& pl = self(p);
    try {
        std::lock_guard<std::recursive_mutex> lock(pl.guiMutex);
        vexgui::Gui gui;
        installGuiCallables(pl, gui);
        gui.panelImage = vexgui::decodePanel();
        gui.width = static_cast<int32_t>(width);
        gui.height = static_cast<int32_t>(std::lround(width * vexgui::HEIGHT_PER_WIDTH));
        settleCurves(pl, gui);
        // The curves are final: the frame must not ask for them again.
        gui.requestCurves = nullptr;
        return drawPng(gui, path);
    } catch (...) {
        return false;
    }
}

}  // namespace

const vex_plugin_editor_snapshot EXT_SNAPSHOT = {snap_write_png};
