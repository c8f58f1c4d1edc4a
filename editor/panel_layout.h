#pragma once
// Where things are on the panel. Photograph knobs and legends are in the
// panel photograph's pixel units (2430 x 358); lower-panel positions are in
// its 1200-unit-wide coordinate system.

namespace vexgui {

// A legend printed over the photograph: its text and the box it fills.
struct Legend {
    const char* text;
    const char* key;  // the control it names; empty for plain labels
    double x, y, w, h;
};

// A photograph knob: its printed scale (centre x, y and radius r), the
// knob's own rotation centre (x2, y2) and, for capped knobs, the cap and
// skirt radii.
struct KnobGeom {
    const char* key;
    double x, y, r;
    double x2, y2;
    int cap;  // 0 plain; 1 and 2 capped (drawn alike)
    double capR, skirtR;
};

inline constexpr int N_LEGENDS = 20;
inline constexpr int N_PANEL_KNOBS = 9;
inline constexpr int N_SWITCHES = 6;

extern const Legend LG[N_LEGENDS];
extern const KnobGeom KG[N_PANEL_KNOBS];
// Parameter of each photograph knob.
extern const int KPARAM[N_PANEL_KNOBS];
// Lower-panel x of the INPUT, OUTPUT and TUBE MISMATCH knobs.
extern const double KN_X[3];
// Lower-panel x and parameter of the six two-position switches.
extern const double SW_X[N_SWITCHES];
extern const int SW_P[N_SWITCHES];

// Drawn length in lower-panel units of a drive meter's bar for a stage's
// peak drive d (1 = the stage's clipping onset): 74 * min(1, log10(1 + 4.5 d)),
// rounded.
int meterBarLength(double drive);

}  // namespace vexgui
