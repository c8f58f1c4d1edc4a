#pragma once
// Where everything sits on the editor. The upper zone is the panel picture
// in its own pixel units (2430 × 358, scaled to the window width); the lower
// zone is drawn in units of a 1200-wide panel (1200 × 496: control strip
// 0..150, valve strip 150..196, response plot 196..496). The two zones fill
// a window of 1362.4/2430 of its width exactly.

#include "clap/vex_params.h"

namespace vexgui {

inline constexpr double PHOTO_W = 2430.0;
inline constexpr double PHOTO_H = 358.0;
inline constexpr double LOWER_W = 1200.0;
inline constexpr double LOWER_H = 496.0;
// Window height per unit of width: 358/2430 + 496/1200 = 1362.4/2430.
inline constexpr double HEIGHT_PER_WIDTH = 1362.4 / 2430.0;

// The lower panel's top row between the version text (left) and the status
// line (right-aligned, at its longest), kept free of every other text for
// the preset control: x, y, width and height in lower-panel units.
inline constexpr double PRESET_ROOM_X = 160.0;
inline constexpr double PRESET_ROOM_Y = 3.0;
inline constexpr double PRESET_ROOM_W = 480.0;
inline constexpr double PRESET_ROOM_H = 20.0;

inline constexpr int N_PHOTO_KNOBS = 9;
inline constexpr int N_KNOBS = 13;  // 9..12: input, output, tube mismatch, reverb tank

// A legend printed on the panel, stretched to its box (left, top, w × h).
struct Legend {
    const char* text;
    const char* key;  // the knob or switch it names; empty for none
    double x, y, w, h;
};
inline constexpr int N_LEGENDS = 20;
extern const Legend LG[N_LEGENDS];
// Index of the "PULL ON" legend, which shares its key with the volume's.
inline constexpr int PULL_ON_LEGEND = 19;

// A knob of the picture: the printed scale's centre and radius, the knob's
// own rotation centre, and for capped knobs (cap 1 or 2) the cap and skirt
// radii that bound their pointer line.
struct KnobGeom {
    const char* key;
    double x, y, r;
    double x2, y2;
    int cap;
    double capR, skirtR;
};
extern const KnobGeom KG[N_PHOTO_KNOBS];
extern const char* const KNAME[N_PHOTO_KNOBS];
extern const int KPARAM[N_PHOTO_KNOBS];

// The oversampling selector: its centre, and the direction of position p
// (0 1x, 1 eco, 2 2x, 3 4x) in degrees clockwise from straight up, 45
// degrees apart so that "eco" and "2x" keep clear of each other.
inline constexpr double SELECTOR_X = 500.0;
inline constexpr double SELECTOR_Y = 94.0;
inline constexpr double selectorDegrees(int p) { return 45.0 * p - 67.5; }

// Lower-panel x of the small knobs INPUT, OUTPUT and TUBE MISMATCH (y 72).
extern const double KN_X[3];
// Lower-panel x and parameter of the six two-position switches.
extern const double SW_X[6];
extern const int SW_P[6];
// Valve type names by type index.
extern const char* const TUBE_SHORT[5];

// The parameter a knob 0..12 moves; -1 for any other number.
int knobParam(int k);

// Drive meter bar: 74 units at full scale, log10(1 + 4.5·d) of it, so d = 1
// (the stage at its clipping point) sits near three quarters.
double meterBarWidth(double drive);
// The bar's length rounded to whole units, as the repaint signature keeps it.
int meterBarLength(double drive);

}  // namespace vexgui
