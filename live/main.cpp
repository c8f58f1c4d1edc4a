// vex-live: the amp as a JACK client, with its editor in a window, a foot
// controller on its MIDI input and honest real-time figures.

#include <cstdio>

#include "live/live_app.h"

#if defined(__SANITIZE_ADDRESS__)
// What the leak checker must not report at exit: data the libraries keep
// for the whole process (fontconfig's configuration and font lists,
// cairo's per-display data after XCloseDisplay), loaded by the editor.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:__argz_add_sep";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Lock order: cairo takes its Xlib device lock and its internal locks in one
// order while drawing and in the other when XCloseDisplay runs its close
// hook; the editor uses cairo on the main thread only.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "deadlock:libcairo.so";
}
#endif

int main(int argc, char** argv) {
    vexlive::LiveOptions options;
    if (vexhost::Status s = vexlive::parseLiveArguments(argc, argv, options); !s) {
        std::fprintf(stderr, "vex-live: %s\n", s.message.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(vexlive::liveUsageText(), stdout);
        return 0;
    }
    return vexlive::runLive(options);
}
