// One full editor frame as the window presents it (composed in a group, then
// copied in one paint), at the default and the widest window, with the
// picture cache warm and both response curves present.

#include <benchmark/benchmark.h>
#include <cairo/cairo.h>

#include <cmath>
#include <vector>

#include "clap/vex_params.h"
#include "editor/gui.h"
#include "editor/panel_image.h"
#include "editor/panel_layout.h"

namespace {

const double DEFAULTS[N_PARAMS] = {0, 0,   5.5, 5.5, 5.5, 8, 1.5, 8, 8, 1, 1, 1, 1, 1, 0, 0,
                                   1, 100, 1,   1.5, 3,   3, 3,   0, 1, 0, 8, 0, 0, 5, 0};

// A response of the usual shape: a bass bump, a mid dip and a treble lift.
std::vector<double> sampleCurve(double tilt) {
    std::vector<double> c(120);
    for (int i = 0; i < 120; ++i) {
        const double x = i / 119.0;
        c[i] = 6 * std::exp(-40 * (x - 0.15) * (x - 0.15)) - 4 * std::exp(-30 * (x - 0.45) * (x - 0.45)) + tilt * x;
    }
    return c;
}

void presentFrame(vexgui::Gui& gui, cairo_surface_t* target) {
    cairo_t* cr = cairo_create(target);
    cairo_push_group(cr);
    gui.drawTo(cr);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
}

void BM_EditorFrame(benchmark::State& state) {
    const double* params = DEFAULTS;
    vexgui::Gui gui;
    gui.getParam = [params](int i) { return params[i]; };
    gui.statusLine = [] { return std::string("CPU 14 % of one core \u00b7 2x oversampling \u00b7 48000 Hz \u00b7 stereo"); };
    gui.requestCurves = [](std::vector<double>& now, std::vector<double>& stock) {
        now = sampleCurve(8);
        stock = sampleCurve(2);
    };
    gui.panelImage = vexgui::decodePanel();
    for (int i = 0; i < 5; ++i) gui.stageDrive[i] = 0.3 * (i + 1);
    gui.width = static_cast<int32_t>(state.range(0));
    gui.height = static_cast<int32_t>(std::lround(gui.width * vexgui::HEIGHT_PER_WIDTH));
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gui.width, gui.height);
    presentFrame(gui, target);  // warms the picture cache and fetches the curves
    for (auto _ : state) presentFrame(gui, target);
    cairo_surface_destroy(target);
}

}  // namespace

BENCHMARK(BM_EditorFrame)->Arg(1200)->Arg(2600)->Unit(benchmark::kMillisecond);
