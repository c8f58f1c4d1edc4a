// New response curves must reach the screen: when the curve job reports
// them, the next timer tick repaints although nothing else on the panel
// changed. Checked on the pixels of a real window: a scribble the test
// draws over the editor stays until the tick that must repaint.

#include <gtest/gtest.h>

#include "editor/gui.h"
#include "plugin/plugin.h"
#include "tests/editor/x_server.h"

namespace {

constexpr unsigned long STRIP = 0x191B1F;
constexpr unsigned long SCRIBBLE = 0xFF00FF;

TEST(CurveRepaint, FinishedCurveJobRepaints) {
    if (!xtest::serverProblem().empty()) GTEST_SKIP() << xtest::serverProblem();
    xtest::Connection conn;
    ASSERT_NE(conn.display, nullptr);
    const Window parent = xtest::makeParent(conn.display, 1200, 673);

    clap_host host{};  // no host extensions: the test fires the timer itself
    Plugin* pl = makePlugin(&host);
    ASSERT_NE(pl, nullptr);
    const clap_plugin* p = &pl->clapPlugin;
    ASSERT_TRUE(EXT_GUI.create(p, CLAP_WINDOW_API_X11, false));
    clap_window w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = parent;
    ASSERT_TRUE(EXT_GUI.set_parent(p, &w));
    ASSERT_TRUE(EXT_GUI.show(p));
    on_timer(p, 0);
    // The first frames asked for curves and may have started the curve job,
    // or left a request waiting for its 0.1 s slot (which repaints every
    // tenth of a second). Settle both: one frame whose request goes out at
    // once, then no job running, so that only the test reports curves.
    joinWorkers(*pl);
    pl->gui->lastCurveRequest = 0;
    pl->curveReady.store(true);
    on_timer(p, 0);
    ASSERT_FALSE(pl->gui->curvePending);
    joinWorkers(*pl);
    pl->curveReady.store(false);
    // The signature of that frame still held the waiting request: one more
    // frame, then the signature stands still.
    on_timer(p, 0);
    const Window editor = xtest::onlyChild(conn.display, parent);
    ASSERT_NE(editor, 0u);
    ASSERT_EQ(xtest::pixelAt(conn.display, editor, 700, 187), STRIP);

    GC gc = XCreateGC(conn.display, editor, 0, nullptr);
    XSetForeground(conn.display, gc, SCRIBBLE);
    XFillRectangle(conn.display, editor, gc, 600, 150, 200, 100);
    XFreeGC(conn.display, gc);
    XSync(conn.display, False);
    on_timer(p, 0);
    EXPECT_EQ(xtest::pixelAt(conn.display, editor, 700, 187), SCRIBBLE) << "repainted without a reason";

    pl->gui->curveKey = "an old key";
    pl->curveReady.store(true);
    on_timer(p, 0);
    EXPECT_NE(pl->gui->curveKey, "an old key") << "no frame asked for the new curves";
    EXPECT_EQ(xtest::pixelAt(conn.display, editor, 700, 187), STRIP) << "the frame with the new curves never came";

    p->destroy(p);
    XDestroyWindow(conn.display, parent);
    XSync(conn.display, False);
}

}  // namespace
