#include "editor/gui.h"

namespace vexgui {

// The window and its surface are torn down by whoever owns the display
// (they need it open); the record itself owns only its image surfaces.
Gui::~Gui() {
    if (panelCache) cairo_surface_destroy(panelCache);
    if (panelImage) cairo_surface_destroy(panelImage);
}

}  // namespace vexgui
