// The editor window through the real clap_entry: lifecycle sequences,
// sizes, visuals, a parent destroyed by the host, two instances; after
// every sequence no X error has escaped and the application's error
// handler is the one installed.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/editor/editor_rig.h"

namespace {

using xtest::EditorRig;

// The colour the frame has at lower-panel (700, 10): the control strip's
// background.
constexpr unsigned long STRIP = 0x191B1F;

// Checks two things: no X error reached the counting handler since the last forgetErrors(), and
// the counting handler is still the installed one. XSetErrorHandler returns the handler it
// replaces and installs countingHandler again, so the check leaves the handler as it found it.
void expectContained(const char* label) {
    EXPECT_EQ(xtest::errorsSeen(), 0) << label << ": an X error escaped";
    EXPECT_EQ(XSetErrorHandler(xtest::countingHandler), xtest::countingHandler)
        << label << ": the application's error handler was not restored";
}

// Each test gets its own Connection (whose constructor installs the counting handler), a fresh
// plug-in instance and a mapped 1200 x 673 parent at the screen's origin.
class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        // conn is built before SetUp runs, so a null display means no server could be opened.
        ASSERT_NE(conn.display, nullptr);
        // Errors counted by earlier tests must not fail this one.
        xtest::forgetErrors();
        instance = xtest::openPlugin();
        ASSERT_TRUE(instance);
        parent = xtest::makeParent(conn.display, 1200, 673);
    }

    // Runs a sequence of gui calls written as words; returns what each
    // returned ("create:1 parent:1 ...").
    std::string run(const std::string& script) {
        // Each whitespace-separated word becomes one gui call, and its result is written as
        // "word:0" or "word:1" followed by a space, so "create show" yields "create:1 show:1 ".
        std::istringstream in(script);
        std::ostringstream out;
        for (std::string op; in >> op;) {
            // tick and destroy return nothing, so they are always recorded as 1, as are unknown
            // words after their failure is reported.
            bool r = true;
            if (op == "create") r = instance->guiCreate();
            else if (op == "parent") r = instance->guiSetParent(parent);
            else if (op == "root") r = instance->guiSetParent(0);
            else if (op == "show") r = instance->guiShow();
            else if (op == "hide") r = instance->guiHide();
            else if (op == "small") r = instance->guiSetSize(800, 100);
            else if (op == "zero") r = instance->guiSetSize(0, 0);
            else if (op == "huge") r = instance->guiSetSize(40000, 40000);
            else if (op == "tick") instance->fireTimers();
            else if (op == "destroy") instance->guiDestroy();
            else ADD_FAILURE() << "unknown op " << op;
            // A bool streams as 1 or 0, and every entry ends with a space, including the last,
            // which the expected strings repeat.
            out << op << ':' << r << ' ';
        }
        // Waits for the server to answer every request of the sequence, so its errors have been
        // counted and the window tree is current before the caller checks them.
        XSync(conn.display, False);
        return out.str();
    }

    xtest::Connection conn;
    std::unique_ptr<vexhost::Instance> instance;
    // Replaced by ParentDestroyedFirst after the host-side window is destroyed.
    Window parent = 0;
};

// A false result marks a call the editor refuses, as every call before create does, and
// childrenAfter checks that repeated or out-of-order calls leave at most one editor window in the
// parent.
TEST_F(EditorWindow, LifecycleSequences) {
    struct Row {
        const char* label;
        const char* script;
        const char* results;
        int childrenAfter;  // editor windows left in the parent
    } rows[] = {
        {"full cycle", "create parent show tick hide show destroy",
         "create:1 parent:1 show:1 tick:1 hide:1 show:1 destroy:1 ", 0},
        {"parent twice keeps one window", "create parent parent show tick",
         "create:1 parent:1 parent:1 show:1 tick:1 ", 1},
        {"parent 0 is the root window", "create root show tick destroy",
         "create:1 root:1 show:1 tick:1 destroy:1 ", 0},
        {"calls before create", "show hide parent destroy create destroy",
         "show:0 hide:0 parent:0 destroy:1 create:1 destroy:1 ", 0},
        {"create twice, show before parent", "create create show tick parent show tick destroy",
         "create:1 create:1 show:1 tick:1 parent:1 show:1 tick:1 destroy:1 ", 0},
        {"destroy and create again", "create parent show destroy create parent show tick",
         "create:1 parent:1 show:1 destroy:1 create:1 parent:1 show:1 tick:1 ", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // Assigning destroys the previous row's instance, so each script starts on an unused
        // plug-in while sharing the one parent.
        instance = xtest::openPlugin();
        EXPECT_EQ(run(r.script), r.results);
        XSync(conn.display, False);
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        // XQueryTree allocates the child list; only its count is needed, so the list is freed at
        // once.
        ASSERT_TRUE(XQueryTree(conn.display, parent, &root, &up, &children, &count));
        if (children) XFree(children);
        EXPECT_EQ(int(count), r.childrenAfter);
        // Checked again after reset, because destroying the instance makes X requests of its own.
        expectContained(r.label);
        instance.reset();
        expectContained(r.label);
    }
}

// The default size is 1200 x 673, and adjust_size clamps the width to 600..2600 and ignores the
// height it is given.
TEST_F(EditorWindow, SizesAndTheirReports) {
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(instance->guiCreate());
    ASSERT_TRUE(instance->guiGetSize(w, h));
    EXPECT_EQ(w, 1200u);
    EXPECT_EQ(h, 673u);
    struct Row {
        uint32_t in, outW, outH;
    } adjust[] = {{599, 600, 336}, {600, 600, 336}, {1200, 1200, 673}, {2599, 2599, 1457}, {2600, 2600, 1458},
                  {40000, 2600, 1458}, {0, 600, 336}};
    for (const Row& r : adjust) {
        w = r.in;
        // A junk height shows that the result comes from the width alone.
        h = 12345;
        ASSERT_TRUE(instance->guiAdjustSize(w, h));
        EXPECT_EQ(w, r.outW) << r.in;
        EXPECT_EQ(h, r.outH) << r.in;
    }
    // set_size is reported back exactly, even at a ratio that adjust_size would never give.
    EXPECT_EQ(run("small"), "small:1 ");
    ASSERT_TRUE(instance->guiGetSize(w, h));
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 100u);
    EXPECT_EQ(run("create"), "create:1 ");
    ASSERT_TRUE(instance->guiGetSize(w, h));
    // After a second create the height is derived from the kept width of 800 rather than keeping
    // 100.
    EXPECT_EQ(h, 449u) << "a create recomputes the height from the width";
}

TEST_F(EditorWindow, ShowMapsHideUnmaps) {
    EXPECT_EQ(run("create parent"), "create:1 parent:1 ");
    const Window editor = xtest::onlyChild(conn.display, parent);
    ASSERT_NE(editor, 0u);
    // map_state is -1 when the attributes cannot be read, for example once the window is gone.
    auto mapState = [&] {
        XWindowAttributes a;
        return XGetWindowAttributes(conn.display, editor, &a) ? a.map_state : -1;
    };
    EXPECT_EQ(mapState(), IsUnmapped) << "set_parent alone must not map";
    EXPECT_EQ(run("show"), "show:1 ");
    EXPECT_EQ(mapState(), IsViewable);
    EXPECT_EQ(run("hide"), "hide:1 ");
    EXPECT_EQ(mapState(), IsUnmapped);
    EXPECT_EQ(run("show destroy"), "show:1 destroy:1 ");
    // destroy removes the editor's window from the parent.
    EXPECT_EQ(xtest::onlyChild(conn.display, parent), 0u);
    expectContained("show and hide");
}

// 0 x 0 and 40000 x 40000 reach X and cairo as 1 x 1 and 16384 x 16384;
// the host is told back what it set.
TEST_F(EditorWindow, ExtremeSizesAreSurvived) {
    EXPECT_EQ(run("create parent show zero tick"), "create:1 parent:1 show:1 zero:1 tick:1 ");
    const Window editor = xtest::onlyChild(conn.display, parent);
    ASSERT_NE(editor, 0u);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(conn.display, editor, &a));
    // The window is clamped to 1 x 1, while get_size still reports the 0 x 0 the host asked for.
    EXPECT_EQ(a.width, 1);
    EXPECT_EQ(a.height, 1);
    // Seeded with 9 so the check proves get_size wrote both values.
    uint32_t w = 9, h = 9;
    ASSERT_TRUE(instance->guiGetSize(w, h));
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);

    EXPECT_EQ(run("huge tick"), "huge:1 tick:1 ");
    ASSERT_TRUE(XGetWindowAttributes(conn.display, editor, &a));
    EXPECT_EQ(a.width, 16384);
    EXPECT_EQ(a.height, 16384);
    ASSERT_TRUE(instance->guiGetSize(w, h));
    EXPECT_EQ(w, 40000u);
    EXPECT_EQ(h, 40000u);

    ASSERT_TRUE(instance->guiSetSize(1200, 673));
    // Going back to the normal size must produce a frame again: a pixel in the control strip has
    // the strip's background colour.
    EXPECT_EQ(xtest::pixelAt(conn.display, editor, 700, 187), STRIP) << "no frame after the extremes";
    EXPECT_EQ(run("destroy"), "destroy:1 ");
    expectContained("extreme sizes");
}

// The editor takes its parent's visual for window and surface alike: on a
// 32-bit ARGB parent (a compositing host) the frame must still arrive.
TEST_F(EditorWindow, DrawsInTheParentsVisual) {
    struct Row {
        const char* label;
        bool argb;
        int depth;
    } rows[] = {{"24-bit parent", false, 24}, {"32-bit ARGB parent", true, 32}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const Window p = xtest::makeParent(conn.display, 1200, 673, r.argb);
        // When no 32-bit visual exists, GTEST_SKIP leaves the whole test after the 24-bit row has
        // already run.
        if (!p) GTEST_SKIP() << "the X server offers no 32-bit TrueColor visual";
        instance = xtest::openPlugin();
        ASSERT_TRUE(instance->guiCreate());
        ASSERT_TRUE(instance->guiSetParent(p));
        ASSERT_TRUE(instance->guiShow());
        const Window editor = xtest::onlyChild(conn.display, p);
        ASSERT_NE(editor, 0u);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(conn.display, editor, &a));
        // A depth equal to the parent's shows that the editor adopted the parent's visual.
        EXPECT_EQ(a.depth, r.depth);
        EXPECT_EQ(xtest::pixelAt(conn.display, editor, 700, 187), STRIP);
        EXPECT_EQ(xtest::pixelAt(conn.display, editor, 640, 187), STRIP);
        // The instance is destroyed first, so the editor's window goes before its parent.
        instance.reset();
        XDestroyWindow(conn.display, p);
        expectContained(r.label);
    }
}

// The host may destroy its window before destroying the editor: the editor
// notices through DestroyNotify, and can be given a new parent later.
TEST_F(EditorWindow, ParentDestroyedFirst) {
    EXPECT_EQ(run("create parent show tick"), "create:1 parent:1 show:1 tick:1 ");
    // The host destroys its window while the editor is still shown inside it.
    XDestroyWindow(conn.display, parent);
    XSync(conn.display, False);
    // Gui calls keep returning true with no X error, although the window they affected no longer
    // exists.
    EXPECT_EQ(run("tick tick hide show"), "tick:1 tick:1 hide:1 show:1 ");
    expectContained("after the parent went");

    parent = xtest::makeParent(conn.display, 1200, 673);
    // The same editor accepts a new parent and draws its frame there.
    EXPECT_EQ(run("parent show"), "parent:1 show:1 ");
    const Window editor = xtest::onlyChild(conn.display, parent);
    ASSERT_NE(editor, 0u);
    EXPECT_EQ(xtest::pixelAt(conn.display, editor, 700, 187), STRIP);
    EXPECT_EQ(run("destroy"), "destroy:1 ");
    expectContained("new parent");
}

// Two instances share the error containment; destroying one closes only
// its own connection, and the other keeps working.
TEST_F(EditorWindow, TwoInstancesOneDestroyed) {
    const Window parentB = xtest::makeParent(conn.display, 1200, 673);
    std::unique_ptr<vexhost::Instance> b = xtest::openPlugin();
    ASSERT_TRUE(b);
    EXPECT_EQ(run("create parent show tick"), "create:1 parent:1 show:1 tick:1 ");
    ASSERT_TRUE(b->guiCreate());
    ASSERT_TRUE(b->guiSetParent(parentB));
    ASSERT_TRUE(b->guiShow());
    // Destroying the first instance must not disturb the second instance's connection or the error
    // handler.
    instance.reset();
    expectContained("first instance destroyed");

    // 561 is 1000 times 673 / 1200, truncated.
    ASSERT_TRUE(b->guiSetSize(1000, 561));
    b->fireTimers();
    const Window editorB = xtest::onlyChild(conn.display, parentB);
    ASSERT_NE(editorB, 0u);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(conn.display, editorB, &a));
    EXPECT_EQ(a.width, 1000);
    // The strip colour at the reduced size shows the second editor still redraws after the first
    // one is gone.
    EXPECT_EQ(xtest::pixelAt(conn.display, editorB, 560, 160), STRIP);
    b.reset();
    expectContained("second instance destroyed");
}

}  // namespace
