#pragma once
// The panel picture as a cairo surface: the embedded JPEG decoded once per
// editor record. The panel layout is measured in this picture's pixels.
#include <cairo/cairo.h>

#include <cstddef>

namespace vexgui {

// Decodes JPEG bytes into a new RGB24 image surface (the caller destroys
// it). Bytes that do not decode give a 0 x 0 surface, never null.
cairo_surface_t* decodeJpeg(const unsigned char* bytes, size_t size);

// The embedded front-panel picture, decoded.
cairo_surface_t* decodePanel();

}  // namespace vexgui
