#pragma once
// The zones of one editor frame, drawn in order by Gui::drawTo. Each zone
// function draws in its own units: the picture zone at scale s (picture
// pixels), the lower zones translated below it at scale t (1200-unit panel).

#include <cairo/cairo.h>

#include <string>

#include "clap/vex_params.h"
#include "editor/gui.h"

namespace vexgui {

// What one frame draws from: the parameter values read once at its start
// and the two scales of the window width.
struct Frame {
    double v[N_PARAMS] = {};
    double s = 0;  // window pixels per picture unit
    double t = 0;  // window pixels per lower-panel unit
    bool on(int i) const { return v[i] > 0.5; }
    bool lowJack() const { return on(P_INPUT_JACK); }
    bool channel2() const { return v[P_CHANNEL] >= 0.5; }
    bool tapAmp() const { return on(P_SIGNAL_TAP); }
    bool distortion() const { return on(P_DISTORTION); }
};

// The picture with its printed knob scales, cached at the frame's scale.
void paintPhotograph(Gui& gui, cairo_t* cr, double s);
// Legends, lamps, jack ring, knob pointers and focus rings over the picture.
void drawPhotoOverlay(const Gui& gui, cairo_t* cr, const Frame& f);
// Switches, oversampling selector, taper switch, small knobs, input reference.
void drawControlStrip(const Gui& gui, cairo_t* cr, const Frame& f);
// Valve buttons, reset, reverb-tank control and drive meters.
void drawValveStrip(const Gui& gui, cairo_t* cr, const Frame& f);
// Asks for new response curves when the tone-shaping parameters changed.
void requestCurvesIfDue(Gui& gui, const Frame& f);
// The frequency-response plot with both curves and its legend.
void drawPlot(const Gui& gui, cairo_t* cr, const Frame& f);
// The label with the exact value of the knob under the pointer or in hand.
void drawHoverHint(const Gui& gui, cairo_t* cr, const Frame& f);

// Value texts of the small knobs, shared by the knobs and the hint.
std::string inputLevelText(double mv);
std::string outputLevelText(double db);
std::string mismatchText(double percent);

}  // namespace vexgui
