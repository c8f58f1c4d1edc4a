// Containment of X errors: errors of the library's own displays are
// swallowed while a guard is alive, every other error reaches the handler
// the application installed, from any thread, and that handler is back in
// place when the last guard ends.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/editor/editor_rig.h"
// After the test host: Xlib defines Status as a macro.
#include "editor/x_errors.h"

namespace {

// A request that fails with BadWindow: no client owns this window id.
void raiseError(Display* d) {
    XMapWindow(d, Window(0x1fffff0));
    XSync(d, False);
}

int otherHandler(Display*, XErrorEvent*) { return 0; }

class XErrors : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        ours = XOpenDisplay(nullptr);
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(foreign.display, nullptr);
        qvx::registerDisplay(ours);
        XSetErrorHandler(xtest::countingHandler);
    }
    void TearDown() override {
        if (!ours) return;
        qvx::unregisterDisplay(ours);
        XCloseDisplay(ours);
    }

    Display* ours = nullptr;
    xtest::Connection foreign;
};

TEST_F(XErrors, OwnDisplaySwallowedForeignDisplayPassedOn) {
    {
        qvx::Guard guard;
        const int before = xtest::errorsSeen();
        raiseError(ours);
        EXPECT_EQ(xtest::errorsSeen(), before) << "error of a registered display escaped";
        raiseError(foreign.display);
        EXPECT_EQ(xtest::errorsSeen(), before + 1) << "error of an unrelated display was swallowed";
    }
    EXPECT_EQ(XSetErrorHandler(xtest::countingHandler), xtest::countingHandler);
}

// While a guard on one thread has the handler installed, an error of an
// unrelated display raised on another thread still reaches the
// application's handler.
TEST_F(XErrors, ForeignErrorOnAnotherThreadReachesItsHandler) {
    std::mutex m;
    std::condition_variable cv;
    bool guarded = false, done = false;
    std::thread holder([&] {
        qvx::Guard guard;
        std::unique_lock<std::mutex> lock(m);
        guarded = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return guarded; });
    }
    EXPECT_EQ(XSetErrorHandler(qvx::onError), qvx::onError) << "the guard did not install its handler";
    const int before = xtest::errorsSeen();
    raiseError(foreign.display);
    EXPECT_EQ(xtest::errorsSeen(), before + 1);
    raiseError(ours);
    EXPECT_EQ(xtest::errorsSeen(), before + 1);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_EQ(XSetErrorHandler(xtest::countingHandler), xtest::countingHandler) << "not restored";
}

TEST_F(XErrors, NestedGuardsRestoreOnceAndKeepALaterReplacement) {
    {
        qvx::Guard outer;
        { qvx::Guard inner; }
        EXPECT_EQ(XSetErrorHandler(qvx::onError), qvx::onError) << "inner guard restored too early";
        EXPECT_EQ(qvx::prevH(), xtest::countingHandler);
    }
    EXPECT_EQ(XSetErrorHandler(xtest::countingHandler), xtest::countingHandler);
    {
        qvx::Guard guard;
        XSetErrorHandler(otherHandler);
    }
    EXPECT_EQ(XSetErrorHandler(xtest::countingHandler), otherHandler) << "a handler installed meanwhile was lost";
    EXPECT_EQ(qvx::prevH(), nullptr);
}

}  // namespace
