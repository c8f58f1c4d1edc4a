/*
 * Hosts the plug-in's X11 editor in a fixed-size top-level window with a status strip below it.
 * open connects to the display, creates the editor, sizes the window to the editor plus the strip,
 * then embeds and shows the editor. The X connection's descriptor is exposed so a caller can wait
 * on it and then call handleEvents, which redraws the strip and reports whether the window is
 * still open. close destroys the editor first, then the graphics context, the window and the
 * display connection.
 */
#include "live/live_window.h"

#include <cstring>

// After the host's headers: Xlib defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace vexlive {

using vexhost::failure;
using vexhost::Status;

namespace {

// Height of the status strip in pixels; the text's baseline sits 15 pixels into it.
constexpr int STATUS_HEIGHT = 22;

// A fixed size: the editor keeps the size it opened at.
void setSizeHints(Display* d, Window w, int width, int height) {
    // Min equals max, so the window manager offers no resizing; a failed allocation leaves the
    // window without hints.
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints(d, w, hints);
    XFree(hints);
}

void setTitle(Display* d, Window w) {
    // The title goes both into WM_NAME and, as UTF-8, into _NET_WM_NAME; the class hint gives the
    // instance and class names.
    XStoreName(d, w, WINDOW_TITLE);
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, w, netName, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(WINDOW_TITLE),
                    int(std::strlen(WINDOW_TITLE)));
    XClassHint hint{const_cast<char*>("vex-live"), const_cast<char*>("Vex-live")};
    XSetClassHint(d, w, &hint);
}

Display* xDisplay(void* display) { return static_cast<Display*>(display); }
GC xGc(void* gc) { return static_cast<GC>(gc); }

}  // namespace

LiveWindow::~LiveWindow() { close(); }

int LiveWindow::connection() const { return ConnectionNumber(xDisplay(display_)); }

Status LiveWindow::open(vexhost::Instance& instance, uint32_t width) {
    instance_ = &instance;
    Display* const d = XOpenDisplay(nullptr);
    display_ = d;
    if (!display_) return failure("cannot open the X display (use --no-gui to play without a window)");
    // The editor must be embeddable in an X11 window (not floating); guiCreate runs only when that
    // API is supported.
    if (!instance.guiIsApiSupported(CLAP_WINDOW_API_X11, false) || !instance.guiCreate())
        return failure("the plug-in offers no embeddable X11 editor");
    // Set before the steps that can still fail, so close destroys the editor whatever happens
    // next.
    editorCreated_ = true;
    if (width > 0) {
        uint32_t height = 0;
        // The plug-in may adjust the requested width and fills in the height; the adjusted pair is
        // then applied.
        instance.guiAdjustSize(width, height);
        instance.guiSetSize(width, height);
    }
    // Read back in every case, so the window fits the size the editor actually took.
    if (!instance.guiGetSize(editorWidth_, editorHeight_)) return failure("the editor has no size");
    const int screen = DefaultScreen(d);
    // Example: an 800 × 480 editor gives an 800 × 502 window.
    const int w = int(editorWidth_), h = int(editorHeight_) + STATUS_HEIGHT;
    window_ = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, unsigned(w), unsigned(h), 0,
                                  BlackPixel(d, screen), BlackPixel(d, screen));
    setTitle(d, window_);
    setSizeHints(d, window_, w, h);
    Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    deleteWindow_ = deleteWindow;
    // With WM_DELETE_WINDOW the close button sends a ClientMessage instead of destroying the
    // window; handleEvents reports it as closed.
    XSetWMProtocols(d, window_, &deleteWindow, 1);
    XSelectInput(d, window_, ExposureMask | StructureNotifyMask);
    GC gc = XCreateGC(d, window_, 0, nullptr);
    gc_ = gc;
    XSetForeground(d, gc, 0xD8D0C0);
    XSetBackground(d, gc, BlackPixel(d, screen));
    // Parented before mapping; XSync makes sure the map reached the server before the plug-in is
    // asked to show.
    if (!instance.guiSetParent(window_)) return failure("the plug-in could not open its editor in the window");
    XMapWindow(d, window_);
    XSync(d, False);
    if (!instance.guiShow()) return failure("the plug-in could not show its editor");
    return {};
}

bool LiveWindow::handleEvents() {
    // Drains pending events without blocking; the result is false once the close button is pressed
    // or the window destroyed, and stays false after destruction.
    bool open = window_ != 0;
    while (display_ && XPending(xDisplay(display_)) > 0) {
        XEvent event;
        XNextEvent(xDisplay(display_), &event);
        // count 0 marks the last of a series of exposures, so the strip is drawn once per series.
        if (event.type == Expose && event.xexpose.count == 0) drawStatus();
        if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == deleteWindow_) open = false;
        if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
            window_ = 0;
            open = false;
        }
    }
    return open;
}

void LiveWindow::setStatus(const std::string& text) {
    // Unchanged text draws nothing, so the same text may be set repeatedly.
    if (text == status_) return;
    status_ = text;
    drawStatus();
}

void LiveWindow::drawStatus() {
    if (!window_) return;
    // Clears only the strip below the editor before drawing the text into it.
    XClearArea(xDisplay(display_), window_, 0, int(editorHeight_), editorWidth_, STATUS_HEIGHT, False);
    XDrawString(xDisplay(display_), window_, xGc(gc_), 8, int(editorHeight_) + 15, status_.c_str(), int(status_.size()));
    XFlush(xDisplay(display_));
}

void LiveWindow::close() {
    // The editor goes before the window it is embedded in.
    if (editorCreated_) instance_->guiDestroy();
    editorCreated_ = false;
    if (!display_) return;
    if (gc_) XFreeGC(xDisplay(display_), xGc(gc_));
    if (window_) XDestroyWindow(xDisplay(display_), window_);
    XCloseDisplay(xDisplay(display_));
    display_ = nullptr;
    window_ = 0;
    gc_ = nullptr;
}

}  // namespace vexlive
