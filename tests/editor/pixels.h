#pragma once
// Reading pixels back from cairo image surfaces in tests.

#include <cairo/cairo.h>

#include <cstdint>

namespace pixtest {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
    int maxChannel() const;
};

Rgb packed(uint32_t rgb);
// The pixel at (x, y) of a 24- or 32-bit image surface (alpha ignored).
Rgb at(cairo_surface_t* s, int x, int y);
// Largest channel value anywhere in the rectangle [x0, x1) × [y0, y1).
int brightest(cairo_surface_t* s, int x0, int y0, int x1, int y1);
// A new RGB24 surface filled with one colour.
cairo_surface_t* filledSurface(int w, int h, uint32_t rgb);

}  // namespace pixtest
