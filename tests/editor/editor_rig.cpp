/*
 * Opens the plug-in through the test host, embeds its editor in a parent window of the test's own
 * X connection, and drives it with XTest pointer events. Each input ends with XSync, so the server
 * has handled it before the test goes on. The coordinate helpers scale design-space points to
 * window pixels of the chosen width.
 */
#include "tests/editor/editor_rig.h"

#include <X11/extensions/XTest.h>

#include <cmath>

namespace xtest {

// A failed open only records a non-fatal failure, so the caller must check the returned pointer
// before using it.
std::unique_ptr<vexhost::Instance> openPlugin() {
    std::unique_ptr<vexhost::Instance> instance;
    const auto status = vexhost::openInstance(VEX_CLAP_PATH, instance);
    EXPECT_TRUE(status) << status.message;
    return instance;
}

std::vector<Sent> flushEvents(vexhost::Instance& instance) {
    // Drops events queued earlier, so the result holds only what this flush produced.
    instance.takeOutputEvents();
    EXPECT_TRUE(instance.flushParams());
    std::vector<Sent> sent;
    for (const vexhost::OutputEvent& e : instance.takeOutputEvents()) sent.push_back({e.header.type, e.paramId, e.value});
    return sent;
}

bool tickUntil(vexhost::Instance& instance, Display* display, const std::function<bool()>& done) {
    for (int tick = 0; tick < 200; ++tick) {
        instance.fireTimers();
        if (done()) return true;
        XSync(display, False);
    }
    return false;
}

EditorRig::EditorRig(int width) : instance_(openPlugin()), width_(width) {
    // Without a plug-in or a display, editor_ stays 0 and ready() reports false.
    if (!instance_ || !conn_.display) return;
    // Keeps the 2430 by 1362.4 aspect: width 1200 gives 672.79, rounded to 673.
    const int height = int(std::lround(width * 1362.4 / 2430));
    parent_ = makeParent(conn_.display, width, height);
    if (!instance_->guiCreate() || !instance_->guiSetSize(uint32_t(width), uint32_t(height)) ||
        !instance_->guiSetParent(parent_) || !instance_->guiShow())
        return;
    editor_ = onlyChild(conn_.display, parent_);
    // Ticks drain the Expose and the first frames, so that the tests start
    // from a settled editor.
    instance_->fireTimers();
    instance_->fireTimers();
}

EditorRig::~EditorRig() {
    // The plug-in is released before its parent window is destroyed.
    instance_.reset();
    if (parent_) XDestroyWindow(conn_.display, parent_);
    if (conn_.display) XSync(conn_.display, False);
}

double EditorRig::param(clap_id id) const { return instance_->paramValue(id).value_or(NAN); }

void EditorRig::moveTo(int x, int y) {
    XTestFakeMotionEvent(conn_.display, DefaultScreen(conn_.display), x, y, CurrentTime);
    XSync(conn_.display, False);
}

void EditorRig::press(unsigned button) {
    XTestFakeButtonEvent(conn_.display, button, True, CurrentTime);
    XSync(conn_.display, False);
}

void EditorRig::release(unsigned button) {
    XTestFakeButtonEvent(conn_.display, button, False, CurrentTime);
    XSync(conn_.display, False);
}

void EditorRig::click(int x, int y, unsigned button) {
    moveTo(x, y);
    press(button);
    release(button);
}

// Photograph points lie in a space 2430 units wide: px 1215 at width 1200 maps to 600.
int EditorRig::photoX(double px) const { return int(std::lround(px * width_ / 2430.0)); }
int EditorRig::photoY(double py) const { return int(std::lround(py * width_ / 2430.0)); }
int EditorRig::lowerX(double X) const { return int(std::lround(X * width_ / 1200.0)); }
// The lower panel starts 358 photograph units down and has its own 1200-unit scale: Y 0 at width
// 1200 gives 176.8, rounded to 177.
int EditorRig::lowerY(double Y) const { return int(std::lround(358.0 * width_ / 2430.0 + Y * width_ / 1200.0)); }

}  // namespace xtest
