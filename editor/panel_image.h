#pragma once
// The panel photograph, embedded in the plug-in as a JPEG.
#include <cairo/cairo.h>

namespace vexgui {

// Decodes the embedded photograph into a new RGB image surface owned by the
// caller; a failed decode yields a 0 x 0 surface.
cairo_surface_t* decodePanel();

}  // namespace vexgui
