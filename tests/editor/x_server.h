#pragma once
// An X server for the editor tests: a private Xvfb started for this test
// program (on a display number the server picks itself, so parallel test
// programs never collide) and stopped at its end; the one DISPLAY names
// when Xvfb is not installed.
#include <X11/Xlib.h>

#include <string>

namespace xtest {

// Empty when a server is reachable (DISPLAY then names it); otherwise why
// not, for the test to skip with.
const std::string& serverProblem();

// The test's own connection to the server, with an error handler that
// counts the errors it receives instead of ending the program.
struct Connection {
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display = nullptr;
};

// Errors that reached the counting handler, of any display, since the
// last forgetErrors().
int errorsSeen();
void forgetErrors();
int countingHandler(Display* display, XErrorEvent* event);

// A mapped top-level window for the editor to live in, at the screen's
// origin so that window and root coordinates agree. With argb it uses a
// 32-bit TrueColor visual (0 when the server has none).
Window makeParent(Display* display, int width, int height, bool argb = false);

// The only child of a window (the editor inside its parent), or 0.
Window onlyChild(Display* display, Window parent);

// The 0xRRGGBB colour of one pixel of a window.
unsigned long pixelAt(Display* display, Window window, int x, int y);

}  // namespace xtest
