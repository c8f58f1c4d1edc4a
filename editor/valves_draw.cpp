// The valve strip of the lower panel (1200 × 46 units below the control
// strip): the three valve buttons, reset to stock, the reverb-tank control
// and the five stage drive meters.

#include <algorithm>
#include <cmath>

#include "editor/draw_primitives.h"
#include "editor/panel_draw.h"
#include "editor/panel_layout.h"

namespace vexgui {

namespace {

constexpr uint32_t BUTTON_FILL = 0x111317;  // rgb(17, 19, 23)
// Where the meter bar stands at d = 1: 74·log10(5.5).
constexpr double METER_UNITY = 54.78683902257405;

void button(cairo_t* cr, double x, double w, uint32_t border) {
    // Every button shares y 7 and height 32, which are strip-local units because drawValveStrip
    // translates first.
    qvw::rrect(cr, x, 7, w, 32, 4);
    qvw::rgb(cr, BUTTON_FILL, 1);
    cairo_fill_preserve(cr);
    qvw::rgb(cr, border, 1);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

void drawValveButtons(cairo_t* cr, const Frame& f) {
    for (int k = 1; k <= 3; ++k) {
        // Button k sits at 136k - 52, that is 84, 220 and 356, each 128 wide, leaving 8 units
        // between them.
        const double x = 136 * k - 52;
        // The choice is rounded and clamped to 0..4 so that it always indexes TUBE_SHORT in range;
        // 0 is stock and is drawn grey.
        const int q = static_cast<int>(std::clamp<long>(std::lround(f.v[P_TUBE_V101 + k - 1]), 0, 4));
        const bool stock = q == 0;
        button(cr, x, 128, stock ? 0x4d4d52 : 0xe8b23c);
        qvw::rgb(cr, stock ? 0xc8ccd4 : 0xffd98a, 1);
        qvw::text(cr, qvw::cformat("V10%d  %s", k, TUBE_SHORT[q]), x + 64, 28, 14, true, 1);
    }
    // RESET TO STOCK lights when any of the three valve parameters exceeds 0.5.
    const bool changed = f.v[P_TUBE_V101] > 0.5 || f.v[P_TUBE_V102] > 0.5 || f.v[P_TUBE_V103] > 0.5;
    button(cr, 494, 128, changed ? 0x9a9aa0 : 0x4d4d52);
    qvw::rgb(cr, changed ? 0xececf0 : 0x6a6a68, 1);
    qvw::text(cr, "RESET TO STOCK", 558, 28, 13, true, 1);
}

uint32_t tankBorder(const Gui& gui, const Frame& f, double g) {
    const int knob = N_KNOBS - 1;
    // Hovering or dragging knob N_KNOBS - 1 overrides the rest. Otherwise the border is grey when
    // tapAmp is false, amber for g > 0 and light grey for linear.
    if (gui.dragKnob == knob || gui.hoverKnob == knob) return 0xffd34d;
    if (!f.tapAmp()) return 0x4d4d52;
    return g > 0 ? 0xe8b23c : 0x9a9aa0;
}

void drawReverbTank(const Gui& gui, cairo_t* cr, const Frame& f) {
    const double g = f.v[P_REVERB_NONLIN];
    const bool amp = f.tapAmp();
    button(cr, 630, 78, tankBorder(gui, f, g));
    if (g > 0) {
        // The bar is 74·g/10 wide, so g = 5 gives 37 units and g = 10 the full 74. It is drawn at
        // 35% opacity beneath the text.
        cairo_rectangle(cr, 632, 33, 74 * g / 10, 4);
        qvw::rgb(cr, amp ? 0xe8b23c : 0x4d4d52, 0.35);
        cairo_fill(cr);
    }
    qvw::rgb(cr, amp ? 0x9a9ea6 : 0x5e626a, 1);
    qvw::text(cr, "REVERB TANK", 669, 16.5, 9, false, 1);
    // When tapAmp is false the value is dimmed whatever g is.
    qvw::rgb(cr, !amp ? 0x6a6a68 : g > 0 ? 0xffd98a : 0xececf0, 1);
    qvw::text(cr, g > 0 ? qvw::cformat("%.1f", g) : std::string("LINEAR"), 669, 32, 11.5, true, 1);
}

uint32_t meterColour(double d) {
    if (d >= 1) return 0xff3b2a;
    if (d >= 0.7) return 0xe8b23c;
    return 0x3ec25a;
}

void drawMeters(const Gui& gui, cairo_t* cr, const Frame& f) {
    static const char* const STAGES[5] = {"V101A", "V101B", "V102A", "V102B", "V103B"};
    qvw::rgb(cr, f.distortion() ? 0xdcdee2 : 0x6a6a68, 1);
    qvw::text(cr, "DRIVE", 716, 28, 13, true, 0);
    for (int i = 0; i < 5; ++i) {
        // Meter i starts at 772 + 82i (772, 854, …, 1100) and is 76 wide, so the last one ends at
        // 1176.
        const double x = 772 + 82 * i;
        const double d = gui.stageDrive[i];
        cairo_rectangle(cr, x, 8, 76, 14);
        qvw::rgb(cr, 0x0f1114, 1);
        cairo_fill(cr);
        cairo_rectangle(cr, x + 0.5, 8.5, 75, 13);
        qvw::rgb(cr, 0x2e3138, 1);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        const double bar = meterBarWidth(d);
        if (bar > 0) {
            cairo_rectangle(cr, x + 1, 9, bar, 12);
            qvw::rgb(cr, meterColour(d), 1);
            cairo_fill(cr);
        }
        // A 1-unit translucent white tick at METER_UNITY from the bar's start marks d = 1, where
        // meterColour turns red; amber begins at 0.7.
        cairo_rectangle(cr, x + 1 + METER_UNITY - 0.5, 8, 1, 14);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
        cairo_fill(cr);
        qvw::rgb(cr, 0x9a9ea6, 1);
        qvw::text(cr, STAGES[i], x + 38, 37, 11, false, 1);
    }
}

}  // namespace

void drawValveStrip(const Gui& gui, cairo_t* cr, const Frame& f) {
    cairo_save(cr);
    // The translation by 150 lets every helper draw with y 0 at the strip's top; restore undoes it
    // for the caller.
    cairo_translate(cr, 0, 150);
    cairo_rectangle(cr, 0, 0, LOWER_W, 46);
    qvw::rgb(cr, 0x16181c, 1);
    cairo_fill(cr);
    qvw::rgb(cr, 0xdcdee2, 1);
    qvw::text(cr, "TUBES", 16, 28, 14, true, 0);
    drawValveButtons(cr, f);
    drawReverbTank(gui, cr, f);
    drawMeters(gui, cr, f);
    cairo_restore(cr);
}

}  // namespace vexgui
