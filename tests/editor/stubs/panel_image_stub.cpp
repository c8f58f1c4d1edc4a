// Stand-in for the photograph decoder while it is not part of the editor:
// the empty picture a failed decode gives.
#include "editor/panel_image.h"

namespace vexgui {

cairo_surface_t* decodePanel() { return cairo_image_surface_create(CAIRO_FORMAT_RGB24, 0, 0); }

}  // namespace vexgui
