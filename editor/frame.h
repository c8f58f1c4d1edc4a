#pragma once
#include "editor/gui.h"

namespace vexgui {

// Composes the whole panel off-screen and copies it to the window in one
// paint, so the host never shows a half-drawn frame.
void presentFrame(Gui& gui);

}  // namespace vexgui
