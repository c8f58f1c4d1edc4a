#pragma once
// Finding vex-live's window on an X server, for the window test and the
// screenshot helper.
#include <X11/Xlib.h>

namespace livetest {

// The top-level window (a child of the root) with this title, or 0.
Window windowTitled(Display* display, const char* title);

}  // namespace livetest
