#pragma once
// The editor's child window and its cairo surface.
#include <X11/Xlib.h>

#include "editor/gui.h"

namespace vexgui {

// X limits a window side to 32767 and cairo a surface side to 32767; the
// layout divides by the width. Whatever size a host asks for, what reaches
// them is limited to 1..MAX_SIDE pixels per side.
inline constexpr int MAX_SIDE = 16384;
int clampSide(double pixels);

// Creates the (unmapped) child window of parent, or of the root window of
// the default screen when parent is 0, at the record's width and height, and
// its surface. Window and surface use the parent's visual and depth, so a
// 32-bit ARGB parent of a compositing host gets a 32-bit editor that cairo
// draws in the matching format. False when the parent cannot be used.
bool openWindow(Gui& gui, Window parent);

// Destroys the surface, the scaled photograph cache and the window.
void closeWindow(Gui& gui);

// The window was destroyed by somebody else (its parent went away): only
// the surface is left to release.
void forgetWindow(Gui& gui);

// Resizes window and surface to the record's width and height.
void resizeWindow(Gui& gui);

}  // namespace vexgui
