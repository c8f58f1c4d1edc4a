#pragma once
// The editor's reaction to the pointer: the X event loop the host timer
// drives, and the helpers its hit tests and value mappings share.
#include "editor/gui.h"

namespace vexgui {

// Oversampling selector position (0 1x, 1 eco, 2 2x, 3 4x) of the
// oversampling and eco parameters.
int oversamplingPosition(double oversampling, double eco);

// Drains every pending X event of the record's display, acts on those of
// the editor window, and presents a frame when something visible changed
// (or when forceRepaint asks for one).
void serviceWindow(Gui& gui, bool forceRepaint);

}  // namespace vexgui
