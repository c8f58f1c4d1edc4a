#pragma once
// A shown editor of the real plug-in (loaded through clap_entry by the test
// host) inside a parent window of the test's own X connection, with
// synthetic pointer input through XTest.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "host/clap_host.h"
#include "tests/editor/x_server.h"

namespace xtest {

// Skips the calling test when no X server can be had.
#define REQUIRE_X_SERVER()                                                        \
    do {                                                                          \
        if (!::xtest::serverProblem().empty()) GTEST_SKIP() << ::xtest::serverProblem(); \
    } while (0)

// One parameter event the plug-in sent to the host.
struct Sent {
    uint16_t type;
    clap_id param;
    double value;
    bool operator==(const Sent& o) const { return type == o.type && param == o.param && value == o.value; }
};

inline constexpr uint16_t BEGIN = CLAP_EVENT_PARAM_GESTURE_BEGIN;
inline constexpr uint16_t VALUE = CLAP_EVENT_PARAM_VALUE;
inline constexpr uint16_t END = CLAP_EVENT_PARAM_GESTURE_END;

std::unique_ptr<vexhost::Instance> openPlugin();

// The host's flush: the events the editor queued since the last one.
std::vector<Sent> flushEvents(vexhost::Instance& instance);

// Fires the plug-in's timers until done() holds, with a round trip to the
// server between ticks so that the server has passed on what it has; gives
// up after a bounded number of ticks.
bool tickUntil(vexhost::Instance& instance, Display* display, const std::function<bool()>& done);

class EditorRig {
public:
    // A plug-in with its editor created, parented and shown at the given
    // width (window size as the plug-in computes it).
    explicit EditorRig(int width = 1200);
    ~EditorRig();

    vexhost::Instance& plugin() { return *instance_; }
    Display* display() const { return conn_.display; }
    Window editorWindow() const { return editor_; }
    bool ready() const { return editor_ != 0; }

    double param(clap_id id) const;

    // Pointer input in editor-window pixels (the editor sits at the root's
    // origin); each call ends with a round trip.
    void moveTo(int x, int y);
    void press(unsigned button);
    void release(unsigned button);
    void click(int x, int y, unsigned button = 1);

    // Window pixels of a photograph point and of a lower-panel point.
    int photoX(double px) const;
    int photoY(double py) const;
    int lowerX(double X) const;
    int lowerY(double Y) const;

private:
    Connection conn_;
    std::unique_ptr<vexhost::Instance> instance_;
    Window parent_ = 0;
    Window editor_ = 0;
    int width_ = 0;
};

}  // namespace xtest
