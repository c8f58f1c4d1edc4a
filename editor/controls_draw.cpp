// The control strip of the lower panel (1200 × 150 units): six lever
// switches, the oversampling selector, the pot-taper switch, the three small
// knobs and the input-reference line.

#include <algorithm>
#include <cmath>

#include "editor/draw_primitives.h"
#include "editor/interaction.h"
#include "editor/panel_draw.h"
#include "editor/panel_layout.h"

namespace vexgui {

namespace {

using qvw::PI;
using qvw::rad;

struct SwitchLook {
    const char* title;
    const char* options[2];
};

const SwitchLook SWITCHES[6] = {
    {"BASS MOD", {"ON", "OFF"}},   {"TAP", {"AMP", "PREAMP"}}, {"DISTORTION", {"ON", "OFF"}},
    {"SPEAKER", {"ON", "OFF"}},    {"SOFT", {"ON", "OFF"}},    {"LATE", {"ON", "OFF"}},
};

// Captions under the six switches, in SWITCHES order; index 5 and any higher index fall to the
// last caption. Only the TAP caption depends on the frame.
const char* switchCaption(const Frame& f, int i) {
    switch (i) {
        case 0: return "bass capacitors";
        case 1: return f.tapAmp() ? "fx loop + power amp" : "no power amp";
        case 2: return "tube model";
        case 3: return "15\" CB158, 78 l";
        case 4: return "mod: C3 off";
        default: return "mod: 2.2 M pad";
    }
}

void drawSwitches(cairo_t* cr, const Frame& f) {
    for (int i = 0; i < 6; ++i) {
        // Position 0 (upper lever) when the parameter is on, else 1. This matches SWITCHES, whose
        // first option is the on state.
        const int pos = f.on(SW_P[i]) ? 0 : 1;
        // Only the LATE switch can be greyed out, and only while f.lowJack() holds; it is still
        // drawn in its current position.
        const bool disabled = SW_P[i] == P_LATE && f.lowJack();
        qvw::toggle(cr, SW_X[i], 0, pos, 2, SWITCHES[i].title, SWITCHES[i].options, switchCaption(f, i), disabled);
    }
}

void drawSelectorKnob(cairo_t* cr, double angle, uint32_t pointer) {
    cairo_arc(cr, SELECTOR_X, SELECTOR_Y, 17, 0, 2 * PI);
    // The radial gradient's inner circle sits up and to the left of the centre, giving the knob a
    // highlight. fill_preserve keeps the circle for the outline stroke.
    cairo_pattern_t* g = cairo_pattern_create_radial(SELECTOR_X - 5, SELECTOR_Y - 6, 2, SELECTOR_X, SELECTOR_Y, 18);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.32, 0.31, 0.30);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.05, 0.05, 0.055);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    qvw::rgb(cr, 0x45474c, 1);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);

    // The pointer runs 4 to 14 units from the centre along the unrotated upward axis. The
    // save/restore keeps the translation and rotation from leaking into later drawing.
    cairo_save(cr);
    cairo_translate(cr, SELECTOR_X, SELECTOR_Y);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, 0, -4);
    cairo_line_to(cr, 0, -14);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 3.5);
    qvw::rgb(cr, pointer, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawOversampling(cairo_t* cr, const Frame& f) {
    static const char* const LABELS[4] = {"1x", "eco", "2x", "4x"};
    const int pos = oversamplingPosition(f.v[P_OVERSAMPLING], f.v[P_ECO]);
    // The selector lights up only while distortion is on; otherwise the title, labels, dots and
    // pointer are all drawn in the dim colours.
    const bool lit = f.distortion();
    qvw::rgb(cr, lit ? 0xdcdee2 : 0x6a6a68, 1);
    qvw::text(cr, "OVERSAMPLING", SELECTOR_X, 46, 14, true, 1);
    for (int p = 0; p < 4; ++p) {
        // Angles are measured clockwise from straight up: x follows sin and y follows -cos,
        // because y grows downward. Labels sit on radius 36 and dots on radius 23.
        const double th = rad(selectorDegrees(p));
        const bool current = p == pos;
        qvw::rgb(cr, !lit ? 0x5a5a58 : current ? 0xffd98a : 0x8d919a, 1);
        qvw::text(cr, LABELS[p], SELECTOR_X + 36 * std::sin(th), SELECTOR_Y - 36 * std::cos(th) + 4, 12.5, current,
                  1);
        cairo_arc(cr, SELECTOR_X + 23 * std::sin(th), SELECTOR_Y - 23 * std::cos(th), 1.8, 0, 2 * PI);
        qvw::rgb(cr, lit && current ? 0xffd98a : 0x50535a, 1);
        cairo_fill(cr);
    }
    drawSelectorKnob(cr, rad(selectorDegrees(pos)), lit ? 0xf2f2ee : 0x8a8a88);
    // Under the knob, clear of the strip's foot and of the captions beside.
    qvw::rgb(cr, lit ? 0x9a9ea6 : 0x5a5a58, 1);
    // The note depends only on whether position 1 (eco) is selected.
    qvw::text(cr, pos == 1 ? "eco: 2x, amp 1x" : "distortion only", SELECTOR_X, 130, 11, false, 1);
}

void drawTaper(cairo_t* cr, const Frame& f) {
    static const char* const OPTIONS[3] = {"LOG 15 %", "LOG 10 %", "LINEAR"};
    // Rounds to the nearest position and clamps it to 0..2; for example, 1.6 gives 2, -1 gives 0
    // and 7 gives 2.
    const int pos = static_cast<int>(std::clamp<long>(std::lround(f.v[P_TAPER]), 0, 2));
    qvw::toggle(cr, 614, 0, pos, 3, "POT TAPER", OPTIONS, "volumes, treble, bass", false);
}

struct SmallKnob {
    const char* title;
    double n;  // 0..1 along the scale
    std::string value;
    bool lit;
};

SmallKnob smallKnob(const Frame& f, int i) {
    const double in = f.v[P_INST_LEVEL];
    switch (i) {
        case 0:
            // Logarithmic scale from 1 to 5000 mV, clamped at both ends: 1 mV gives 0, 5000 mV
            // gives 1, and about 70.7 mV (the square root of 5000) gives 0.5.
            return {"INPUT", std::log(std::min(std::max(in, 1.0), 5000.0)) / std::log(5000.0), inputLevelText(in),
                    f.distortion()};
        // Linear from -36 dB (0) to +24 dB (1); 0 dB gives 0.6. Unlike the input, it is not
        // clamped.
        case 1: return {"OUTPUT", (f.v[P_OUTPUT_LEVEL] + 36) / 60, outputLevelText(f.v[P_OUTPUT_LEVEL]), true};
        default:
            // 0 to 10 % maps to 0..1, unclamped. It is lit only when distortion is on and the amp
            // tap is selected.
            return {"TUBE MISMATCH", f.v[P_MISMATCH] / 10, mismatchText(f.v[P_MISMATCH]), f.distortion() && f.tapAmp()};
    }
}

void drawSmallKnobs(const Gui& gui, cairo_t* cr, const Frame& f) {
    for (int i = 0; i < 3; ++i) {
        const double x = KN_X[i];
        const SmallKnob k = smallKnob(f, i);
        cairo_arc(cr, x, 72, 22, 0, 2 * PI);
        qvw::rgb(cr, 0x0c0c0c, 1);
        cairo_fill_preserve(cr);
        qvw::rgb(cr, 0x45474c, 1);
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);

        cairo_save(cr);
        cairo_translate(cr, x, 72);
        // The pointer sweeps 300 degrees: n = 0 gives -150°, 0.5 points straight up, and 1 gives
        // +150°, leaving a gap at the bottom.
        cairo_rotate(cr, rad(300 * k.n - 150));
        cairo_move_to(cr, 0, -6);
        cairo_line_to(cr, 0, -19);
        cairo_set_line_width(cr, 4);
        qvw::rgb(cr, 0xf2f2ee, 1);
        cairo_stroke(cr);
        cairo_restore(cr);

        // The small knobs are numbered after the photo knobs in the gui's knob indices, so the
        // first small knob is N_PHOTO_KNOBS.
        const int knob = N_PHOTO_KNOBS + i;
        if (knob == gui.dragKnob || knob == gui.hoverKnob) {
            cairo_arc(cr, x, 72, 28, 0, 2 * PI);
            qvw::rgb(cr, 0xffd34d, 1);
            cairo_set_line_width(cr, 3);
            cairo_stroke(cr);
        }
        qvw::rgb(cr, k.lit ? 0xdcdee2 : 0x6a6a68, 1);
        qvw::text(cr, k.title, x, 113, 13, true, 1);
        qvw::rgb(cr, k.lit ? 0xcfd1d6 : 0x6a6a68, 1);
        qvw::text(cr, k.value, x, 130, 12, false, 1);
    }
}

std::string inputReferenceText(const Gui& gui, const Frame& f) {
    if (f.on(P_INPUT_REF)) return "at 0 dBFS (old) \u00b7 click: auto";
    // A peakDb below -900 means no peak has been recorded yet; the third text covers that case.
    if (gui.peakDb >= -900) return qvw::cformat("at your peak (%.1f dBFS) \u00b7 reset", gui.peakDb);
    return "at your peak (not heard yet)";
}

}  // namespace

std::string inputLevelText(double mv) {
    // The level is treated as a peak in mV: it is converted to volts, divided by √2 for RMS and
    // referred to the dBu level. For example, 1000 mV gives 0.707 V and about -0.8 dBu. The floor
    // of 1e-6 keeps the logarithm finite for zero or negative input.
    const double dbu = 20 * std::log10(std::max(mv, 1e-6) / 1000 / std::sqrt(2.0) / 0.7745966692);
    return qvw::cformat("%.0f mV \u00b7 %+.1f dBu", mv, dbu);
}

std::string outputLevelText(double db) { return qvw::cformat("%+.1f dB", db); }

std::string mismatchText(double percent) { return qvw::cformat("%.1f %%", percent); }

void drawControlStrip(const Gui& gui, cairo_t* cr, const Frame& f) {
    // The strip is painted first, with a 1-unit line along its top, so everything drawn afterwards
    // lies over it.
    cairo_rectangle(cr, 0, 0, LOWER_W, 150);
    qvw::rgb(cr, 0x191b1f, 1);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 0, LOWER_W, 1);
    qvw::rgb(cr, 0x2a2d33, 1);
    cairo_fill(cr);

    qvw::rgb(cr, 0x6c7079, 1);
    qvw::text(cr, "PLUGIN VERSION 3.51", 16, 19, 12, false, 0);
    // A long status (a failed save's reason) ends short of the preset control.
    cairo_save(cr);
    // Clips the status to the region from x 612 to the right edge and the top 28 units. It is
    // right-aligned at 1184 and picks a different colour while a preset message is pending.
    cairo_rectangle(cr, 612, 0, LOWER_W - 612, 28);
    cairo_clip(cr);
    qvw::rgb(cr, gui.presets.message.empty() ? 0x8d919a : 0xe8b04a, 1);
    qvw::text(cr, gui.statusText(), 1184, 19, 12, false, 2);
    cairo_restore(cr);
    drawSwitches(cr, f);
    drawOversampling(cr, f);
    drawTaper(cr, f);
    drawSmallKnobs(gui, cr, f);
    qvw::rgb(cr, 0x9a9ea6, 1);
    qvw::text(cr, inputReferenceText(gui, f), 985, 147, 11, false, 1);
}

}  // namespace vexgui
