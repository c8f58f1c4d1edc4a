/*
 * Wraps printf-style formatting, strtod and strtol so they run in a C locale that is created once
 * and then shared. When that locale cannot be created, each wrapper falls back to the process's
 * current locale.
 */
#include "plugin/numtext.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

}  // namespace

int formatC(char* buf, size_t size, const char* fmt, ...) {
    const locale_t c = cLocale();
    // uselocale switches only the calling thread, and the old locale is put back once formatting
    // is done.
    const locale_t old = c ? uselocale(c) : locale_t(0);
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    if (c) uselocale(old);
    return n;
}

double parseDouble(const char* text, char** end) {
    const locale_t c = cLocale();
    return c ? strtod_l(text, end, c) : std::strtod(text, end);
}

long parseLong(const char* text, char** end) {
    const locale_t c = cLocale();
    return c ? strtol_l(text, end, 10, c) : std::strtol(text, end, 10);
}
