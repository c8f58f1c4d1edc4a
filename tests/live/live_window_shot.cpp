// Helper of scripts/live_screenshot.sh (not a test): writes the window of
// the given title, as the X server shows it, to a PNG file.
//   live_window_shot TITLE FILE

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdint>
#include <cstdio>

#include "tests/live/x_windows.h"


int main(int argc, char** argv) {
    // Exit status 2 means wrong usage; every other failure exits with 1.
    if (argc != 3) return std::fprintf(stderr, "usage: live_window_shot TITLE FILE\n"), 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::fprintf(stderr, "no X display\n"), 1;
    const Window w = livetest::windowTitled(d, argv[1]);
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(d, w, &a)) return std::fprintf(stderr, "no window \"%s\"\n", argv[1]), 1;
    // Reads the whole window from its origin as ZPixmap, so XGetPixel returns one packed pixel
    // value.
    XImage* image = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return std::fprintf(stderr, "cannot read the window\n"), 1;
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
    auto* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    // Rows start at y * stride, because cairo may pad a row beyond width * 4 bytes; only the low
    // 24 bits are kept, and RGB24 leaves the top byte unused.
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            reinterpret_cast<uint32_t*>(data + y * stride)[x] = uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
    // Tells cairo its pixel data was changed directly; this is needed before the PNG is written.
    cairo_surface_mark_dirty(png);
    // The result is kept so the surface, image and display are freed whether or not the write
    // succeeded.
    const bool written = cairo_surface_write_to_png(png, argv[2]) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(png);
    XDestroyImage(image);
    XCloseDisplay(d);
    return written ? 0 : 1;
}
