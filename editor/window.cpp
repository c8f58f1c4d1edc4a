/*
 * Creates, resizes and tears down the editor's X child window and the cairo Xlib surface that
 * draws into it, keeping the window, surface and panelCache fields of the Gui in step. openWindow
 * must run before resizeWindow, which uses both handles. closeWindow destroys the window itself,
 * while forgetWindow only drops the surface of a window that is already gone; both leave the
 * window field at 0.
 */
#include "editor/window.h"

#include <cairo/cairo-xlib.h>

#include <cmath>

namespace vexgui {

// NaN and anything below 1 fail the first test and give 1. For example 0.4 gives 1, 1.6 rounds to
// 2 and 20000 gives MAX_SIDE.
int clampSide(double pixels) {
    if (!(pixels >= 1.0)) return 1;
    if (pixels >= MAX_SIDE) return MAX_SIDE;
    return int(std::lround(pixels));
}

namespace {

constexpr long EVENT_MASK =
    KeyPressMask | ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask | ExposureMask | StructureNotifyMask;

void destroySurface(Gui& gui) {
    if (!gui.surface) return;
    cairo_surface_destroy(gui.surface);
    gui.surface = nullptr;
}

}  // namespace

bool openWindow(Gui& gui, Window parent) {
    Display* d = gui.display;
    if (!parent) parent = RootWindow(d, DefaultScreen(d));
    XWindowAttributes pa;
    // A failed query, or an InputOnly parent, which cannot hold drawable children, refuses the
    // open before anything is created.
    if (!XGetWindowAttributes(d, parent, &pa) || pa.c_class == InputOnly) return false;
    gui.parent = parent;

    XSetWindowAttributes wa{};
    // With no background the server does not clear the window before an expose, so only cairo
    // paints it.
    wa.background_pixmap = None;
    wa.event_mask = EVENT_MASK;
    unsigned long mask = CWBackPixmap | CWEventMask;
    // A window of another visual than its parent's default inherits neither
    // colormap nor border: both must be given. The parent's own colormap
    // belongs to that visual.
    if (pa.visual != DefaultVisualOfScreen(pa.screen)) {
        wa.colormap = pa.colormap;
        wa.border_pixel = 0;
        mask |= CWColormap | CWBorderPixel;
    }
    gui.window = XCreateWindow(d, parent, 0, 0, unsigned(gui.width), unsigned(gui.height), 0, pa.depth, InputOutput,
                               pa.visual, mask, &wa);
    // The surface takes the window's visual and size. It does not follow later size changes by
    // itself, so resizeWindow has to set its size too.
    gui.surface = cairo_xlib_surface_create(d, gui.window, pa.visual, gui.width, gui.height);
    return true;
}

void closeWindow(Gui& gui) {
    destroySurface(gui);
    if (gui.panelCache) {
        cairo_surface_destroy(gui.panelCache);
        gui.panelCache = nullptr;
    }
    if (gui.window) XDestroyWindow(gui.display, gui.window);
    gui.window = 0;
}

void forgetWindow(Gui& gui) {
    destroySurface(gui);
    gui.window = 0;
}

void resizeWindow(Gui& gui) {
    XResizeWindow(gui.display, gui.window, unsigned(gui.width), unsigned(gui.height));
    cairo_xlib_surface_set_size(gui.surface, gui.width, gui.height);
}

}  // namespace vexgui
