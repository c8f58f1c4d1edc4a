#include "editor/x_errors.h"

#include <atomic>
#include <vector>

namespace qvx {

namespace {

// The replaced handler and the number of threads whose outermost guard is
// alive. Installing and restoring happen under the mutex; the handler reads
// the slot without it, because Xlib calls it from inside any Xlib call,
// possibly on a thread that is itself installing a guard.
struct HandlerSlot {
    std::mutex mutex;
    std::atomic<XErrorHandler> saved{nullptr};
    int liveThreads = 0;
};

HandlerSlot& slot() {
    static HandlerSlot s;
    return s;
}

std::vector<Display*> registeredDisplays() {
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return {r.displays.begin(), r.displays.end()};
}

void installHandler() {
    HandlerSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    const XErrorHandler replaced = XSetErrorHandler(onError);
    if (s.liveThreads++ == 0) s.saved.store(replaced == onError ? nullptr : replaced);
}

void restoreHandler() {
    HandlerSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.liveThreads > 0) return;
    const XErrorHandler current = XSetErrorHandler(s.saved.load());
    // Somebody replaced ours while it was installed: theirs stays.
    if (current != onError) XSetErrorHandler(current);
    s.saved.store(nullptr);
}

}  // namespace

Reg& reg() {
    static Reg r;
    return r;
}

void registerDisplay(Display* display) {
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.displays.insert(display);
}

void unregisterDisplay(Display* display) {
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.displays.erase(display);
}

bool isRegistered(Display* display) {
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.displays.count(display) != 0;
}

int onError(Display* display, XErrorEvent* event) {
    if (isRegistered(display)) return 0;
    const XErrorHandler previous = slot().saved.load();
    return previous ? previous(display, event) : 0;
}

XErrorHandler prevH() { return slot().saved.load(); }

int& depth() {
    thread_local int d = 0;
    return d;
}

Guard::Guard() {
    if (depth()++ == 0) installHandler();
}

// Errors of requests still in flight are delivered by the syncs, while our
// handler is still the one installed. The registry lock is not held across
// them: a sync may call the handler, which takes it.
Guard::~Guard() {
    if (--depth() > 0) return;
    for (Display* display : registeredDisplays()) XSync(display, False);
    restoreHandler();
}

}  // namespace qvx
