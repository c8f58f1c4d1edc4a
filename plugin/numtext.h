#pragma once
// Numbers as text always use the C locale's decimal point, whatever locale
// the host process runs in: saved states and parameter texts must read back
// the same on every machine.

#include <cstddef>

// snprintf in the C locale; returns what snprintf returns.
int formatC(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// strtod in the C locale.
double parseDouble(const char* text, char** end);
// strtol (base 10) in the C locale.
long parseLong(const char* text, char** end);
