// What the sanitizers must not report in the X tests: they concern the
// libraries, not the plug-in.
//
// Leaks: fontconfig's process-wide configuration and font lists (never
// freed), and cairo 1.16's Xlib backend, which keeps the screen and glyph
// data of a display on which text was drawn after XCloseDisplay (a
// twenty-line program that draws one string on a window and closes the
// display shows the same 3.7 kB). glibc's copy of LOCPATH is kept when a
// locale loads from there.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:__argz_add_sep";
}

// Lock order: cairo takes its Xlib device lock and its internal locks in
// one order while drawing and in the other when XCloseDisplay runs its
// close hook; the editor uses cairo on the main thread only.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "deadlock:libcairo.so";
}
