#pragma once
// The editor's reaction to the pointer: the X event loop the host timer
// drives, and the helpers its hit tests and value mappings share.
#include "editor/gui.h"

namespace vexgui {

// Knobs 0..8 are the photograph's; 9 INPUT, 10 OUTPUT, 11 TUBE MISMATCH and
// 12 the reverb tank sit on the lower panel.
inline constexpr int N_KNOBS = 13;

// Parameter a knob controls, -1 for no knob.
int knobParam(int knob);

// Oversampling selector position (0 1x, 1 eco, 2 2x, 3 4x) of the
// oversampling and eco parameters.
int oversamplingPosition(double p18, double p27);

// Drains every pending X event of the record's display, acts on those of
// the editor window, and presents a frame when something visible changed
// (or when forceRepaint asks for one).
void serviceWindow(Gui& gui, bool forceRepaint);

}  // namespace vexgui
