#pragma once
// Containment of Xlib errors. Xlib has one error handler for the whole
// process, and by default it exits the process; a host may run several
// instances of this plug-in, other plug-ins and its own Xlib code on several
// threads. Every editor entry point holds a Guard: while any guard is alive
// our handler is installed, swallows errors of the displays this library
// opened (the registry) and passes every other error on to the handler it
// replaced.
#include <X11/Xlib.h>

#include <mutex>
#include <set>

namespace qvx {

// The displays this library opened, all instances together.
struct Reg {
    std::mutex mutex;
    std::set<Display*> displays;
};

// The one registry of the process, made on first use.
Reg& reg();

void registerDisplay(Display* display);
void unregisterDisplay(Display* display);
bool isRegistered(Display* display);

// The handler the guards install.
int onError(Display* display, XErrorEvent* event);

// The handler that was installed before the first live guard of the process
// took over (null when none). One slot for the process, because the handler
// it stands in for is process-wide: an error raised on any thread must reach
// it while a guard on another thread has ours installed.
XErrorHandler prevH();

// Nesting depth of guards on the calling thread.
int& depth();

class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

}  // namespace qvx
