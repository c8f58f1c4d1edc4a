#include "editor/frame.h"

#include <memory>

namespace vexgui {

void presentFrame(Gui& gui) {
    if (!gui.surface) return;
    // drawTo reaches the plug-in through the callables and may throw; the
    // context is released either way.
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(gui.surface), cairo_destroy);
    cairo_push_group(cr.get());
    gui.drawTo(cr.get());
    cairo_pop_group_to_source(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
    cr.reset();
    cairo_surface_flush(gui.surface);
    XFlush(gui.display);
}

}  // namespace vexgui
