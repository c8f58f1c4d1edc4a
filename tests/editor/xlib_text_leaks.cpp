// What the leak checker of sanitizer builds must not count in the X tests:
// fontconfig's process-wide configuration and font lists (never freed), and
// cairo 1.16's Xlib backend, which keeps the screen and glyph data of a
// display on which text was drawn after XCloseDisplay (a twenty-line program
// that draws one string on a window and closes the display shows the same
// 3.7 kB). glibc's copy of LOCPATH is kept when a locale loads from there.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:__argz_add_sep";
}
