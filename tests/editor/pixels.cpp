/*
 * Reads colours back from cairo image surfaces for pixel tests, and makes solid-colour surfaces to
 * draw on. at flushes pending drawing and steps to row y by the surface stride. It then reads the
 * native 32-bit word, whose low 24 bits hold red, green and blue. brightest clips its rectangle to
 * the surface and returns 0 when nothing is left.
 */
#include "tests/editor/pixels.h"

#include <algorithm>

namespace pixtest {

int Rgb::maxChannel() const { return std::max({r, g, b}); }

Rgb packed(uint32_t rgb) { return {int(rgb >> 16 & 0xff), int(rgb >> 8 & 0xff), int(rgb & 0xff)}; }

Rgb at(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    const uint32_t word = reinterpret_cast<const uint32_t*>(row)[x];
    return packed(word & 0xffffff);
}

int brightest(cairo_surface_t* s, int x0, int y0, int x1, int y1) {
    int best = 0;
    for (int y = std::max(0, y0); y < std::min(y1, cairo_image_surface_get_height(s)); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, cairo_image_surface_get_width(s)); ++x)
            best = std::max(best, at(s, x, y).maxChannel());
    return best;
}

cairo_surface_t* filledSurface(int w, int h, uint32_t rgb) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, (rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0, (rgb & 0xff) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
}

}  // namespace pixtest
