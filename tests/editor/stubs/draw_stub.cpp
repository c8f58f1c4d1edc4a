// Stand-in for the panel drawing while it is not part of the editor: the
// whole frame in the control strip's background colour, so that window
// tests can check what reached the screen.
#include "editor/gui.h"

namespace vexgui {

void Gui::drawTo(cairo_t* cr) {
    cairo_set_source_rgb(cr, 25 / 255.0, 27 / 255.0, 31 / 255.0);
    cairo_paint(cr);
}

}  // namespace vexgui
