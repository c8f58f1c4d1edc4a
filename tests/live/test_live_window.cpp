// vex-live's window under a private Xvfb: the plug-in's editor inside it,
// a drag on a knob with synthetic pointer input, the setting saved when the
// window closes and restored at the next start.

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "tests/editor/editor_rig.h"
#include "tests/editor/x_server.h"
#include "tests/live/jack_server.h"
#include "tests/live/live_fixture.h"
#include "tests/live/live_run.h"
#include "tests/live/x_windows.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cmath>

namespace livetest {
namespace {

constexpr const char* TITLE = "Tavrel VEX 50 Preamp";
constexpr int WIDTH = 1200, HEIGHT = 673;  // the editor's own size at its default width

// A vertical drag with the left button, in the editor's own pixels.
void drag(Display* d, Window editor, int x, int y, int dy) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(d, editor, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
    const int screen = DefaultScreen(d);
    XTestFakeMotionEvent(d, screen, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeMotionEvent(d, screen, rootX, rootY + dy, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

// What a window manager sends when the player closes the window.
void closeWindow(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}

// Plays one session: the editor must sit in the window, drawn; a drag of
// dy pixels on the PREAMP 1 VOLUME knob; then the window is closed.
void playOnce(Display* d, const std::string& configHome, int dy) {
    LiveRun live({"--verbose"}, configHome);
    ASSERT_TRUE(live.waitForLine("vex-live: playing at")) << live.errors();
    const Window top = windowTitled(d, TITLE);
    ASSERT_NE(top, 0u) << "no window titled " << TITLE;
    const Window editor = xtest::onlyChild(d, top);
    ASSERT_NE(editor, 0u) << "the editor is not inside the window";
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(d, editor, &attributes));
    EXPECT_EQ(attributes.width, WIDTH);
    EXPECT_EQ(attributes.height, HEIGHT);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_NE(xtest::pixelAt(d, editor, WIDTH / 2, HEIGHT / 4), 0ul) << "the editor has not drawn its panel";

    // A drag on the knob, 40 pixels at 1200 wide: 3.24 knob units.
    drag(d, editor, int(std::lround(434.8 * WIDTH / 2430.0)), int(std::lround(166.1 * WIDTH / 2430.0)), dy);
    std::string line;
    ASSERT_TRUE(live.waitForLine("(editor)", &line)) << live.output() << live.errors();
    EXPECT_EQ(line.rfind("Preamp 1 Volume = ", 0), 0u) << line;
    closeWindow(d, top);
    EXPECT_EQ(live.wait(), 0) << live.errors();
}

using LiveWindow = LiveTest;

TEST_F(LiveWindow, TheEditorPlaysInTheWindowAndItsSettingSurvivesARestart) {
    REQUIRE_JACK();
    REQUIRE_X_SERVER();
    xtest::Connection connection;
    ASSERT_NE(connection.display, nullptr);
    playOnce(connection.display, dir.string(), -40);
    std::vector<double> values = stateValues(statePath().string());
    ASSERT_GT(values.size(), size_t(PREAMP1_VOLUME));
    EXPECT_DOUBLE_EQ(values[PREAMP1_VOLUME], 8.7);  // 5.5 + 3.24, to a tenth

    // Restored, the knob starts at 8.7 and comes back to 5.5; from the
    // default it would end at 2.3.
    playOnce(connection.display, dir.string(), 40);
    values = stateValues(statePath().string());
    ASSERT_GT(values.size(), size_t(PREAMP1_VOLUME));
    EXPECT_DOUBLE_EQ(values[PREAMP1_VOLUME], 5.5);
}

}  // namespace
}  // namespace livetest
