// The hover hint: while the pointer rests on a knob or turns it, a small
// label next to the knob gives its exact value. The label always lies whole
// inside the window, so a knob at an edge still shows its value.

#include <algorithm>
#include <cmath>

#include "editor/draw_primitives.h"
#include "editor/panel_draw.h"
#include "editor/panel_layout.h"

namespace vexgui {

namespace {

constexpr double MARGIN = 4;  // pixels between the label and the window edge
// Label padding in twelfths of the font size (7 and 5 pixels at 12 px).
constexpr double PAD_X = 7;
constexpr double PAD_Y = 5;

int hintKnob(const Gui& gui) {
    if (gui.dragKnob >= 0) return gui.dragKnob;
    return gui.hoverActive ? gui.hoverKnob : -1;
}

std::string photoKnobHint(const Frame& f, int k) {
    const double u = f.v[KPARAM[k]];
    if ((k == 7 || k == 8) && !f.tapAmp())
        return qvw::cformat("%s %.1f (needs FX loop + power amp)", k == 7 ? "PRESENCE" : "REVERB", u);
    return qvw::cformat("%s %.1f", KNAME[k], u);
}

std::string tankHint(double g) {
    if (g > 0) return qvw::cformat("REVERB TANK %.1f: spring nonlinearity (0 = linear)", g);
    return "REVERB TANK LINEAR";
}

// Where the knob is in window pixels: its centre and the radius to keep
// clear, so the label sits just above the knob.
struct Spot {
    double x, y, r;
};

Spot knobSpot(const Frame& f, int k) {
    const double lowerTop = PHOTO_H * f.s;
    if (k < N_PHOTO_KNOBS) return {KG[k].x * f.s, KG[k].y * f.s, KG[k].r * f.s};
    if (k < N_KNOBS - 1) return {KN_X[k - N_PHOTO_KNOBS] * f.t, lowerTop + 72 * f.t, 30 * f.t};
    return {669 * f.t, lowerTop + 173 * f.t, 17 * f.t};
}

double windowHeight(const Gui& gui) {
    const double layout = std::ceil(gui.width * HEIGHT_PER_WIDTH);
    return gui.height > 0 ? std::min<double>(gui.height, layout) : layout;
}

struct LabelBox {
    double size, pad, w, h, ascent;
};

LabelBox measureLabel(cairo_t* cr, const std::string& hint, double size) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, hint.c_str(), &e);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    const double pad = size / 12;
    return {size, pad, e.width + 2 * PAD_X * pad, fe.ascent + fe.descent + 2 * PAD_Y * pad, fe.ascent};
}

// Readable at every width (the panel's 12-unit text, never below 11 px),
// but never wider than the window.
LabelBox fitLabel(cairo_t* cr, const std::string& hint, double size, double room) {
    LabelBox box = measureLabel(cr, hint, size);
    if (box.w > room && room > 0) box = measureLabel(cr, hint, size * room / box.w);
    return box;
}

std::string hoverHint(const Gui& gui, const Frame& f) {
    const int k = hintKnob(gui);
    if (k < 0 || k >= N_KNOBS) return {};
    if (k < N_PHOTO_KNOBS) return photoKnobHint(f, k);
    switch (k) {
        case 9: return inputLevelText(f.v[P_INST_LEVEL]);
        case 10: return outputLevelText(f.v[P_OUTPUT_LEVEL]);
        case 11:
            return "POWER TUBE MISMATCH " + mismatchText(f.v[P_MISMATCH]) +
                   (f.distortion() && f.tapAmp() ? "" : " (needs tube distortion + power amp)");
        default: return tankHint(f.v[P_REVERB_NONLIN]);
    }
}

}  // namespace

void drawHoverHint(const Gui& gui, cairo_t* cr, const Frame& f) {
    const std::string hint = hoverHint(gui, f);
    if (hint.empty()) return;
    const LabelBox box = fitLabel(cr, hint, std::max(11.0, 12 * f.t), gui.width - 2 * MARGIN);

    const Spot spot = knobSpot(f, hintKnob(gui));
    const double right = gui.width - MARGIN - box.w;
    const double bottom = windowHeight(gui) - MARGIN - box.h;
    double x = spot.x - box.w / 2;
    double y = spot.y - spot.r - box.h - MARGIN;
    if (y < MARGIN) y = spot.y + spot.r + MARGIN;  // no room above: below the knob
    x = std::max(MARGIN, std::min(x, right));
    y = std::max(MARGIN, std::min(y, bottom));
    // Whole pixels plus a half keep the one-pixel border crisp.
    x = std::floor(x) + 0.5;
    y = std::floor(y) + 0.5;

    qvw::rrect(cr, x, y, box.w, box.h, 4 * box.pad);
    cairo_set_source_rgba(cr, 0.03, 0.035, 0.045, 0.92);
    cairo_fill_preserve(cr);
    qvw::rgb(cr, 0xffd34d, 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    qvw::rgb(cr, 0xffd98a, 1);
    qvw::text(cr, hint, x + PAD_X * box.pad, y + PAD_Y * box.pad + box.ascent, box.size, true, 0);
}

}  // namespace vexgui
