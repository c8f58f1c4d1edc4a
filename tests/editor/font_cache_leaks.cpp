// cairo's text goes through fontconfig, which keeps its configuration and
// font lists for the life of the process and never frees them; the leak
// checker of sanitizer builds must not count them. Neither does it count
// glibc's copy of LOCPATH, kept when a locale is loaded from there.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:__argz_add_sep";
}
