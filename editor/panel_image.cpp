#include "editor/panel_image.h"

#include "resources/panel_jpeg.h"

#include <climits>
#include <cstdint>

// The one place stb_image is compiled: JPEG only (baseline and progressive),
// from memory, with its functions kept private to this file.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

namespace vexgui {

namespace {

cairo_surface_t* emptySurface() { return cairo_image_surface_create(CAIRO_FORMAT_RGB24, 0, 0); }

// RGB24 keeps each pixel in a native 32-bit word 0xFFRRGGBB (the top byte
// unused but set, as cairo writes it itself).
void copyRgb(const unsigned char* rgb, int width, int height, cairo_surface_t* surface) {
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        const unsigned char* src = rgb + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x, src += 3)
            row[x] = 0xFF000000u | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | uint32_t(src[2]);
    }
    cairo_surface_mark_dirty(surface);
}

}  // namespace

cairo_surface_t* decodeJpeg(const unsigned char* bytes, size_t size) {
    if (!bytes || size == 0 || size > size_t(INT_MAX)) return emptySurface();
    int width = 0, height = 0, components = 0;
    unsigned char* rgb = stbi_load_from_memory(bytes, int(size), &width, &height, &components, 3);
    if (!rgb) return emptySurface();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        stbi_image_free(rgb);
        return emptySurface();
    }
    copyRgb(rgb, width, height, surface);
    stbi_image_free(rgb);
    return surface;
}

cairo_surface_t* decodePanel() { return decodeJpeg(PANEL_JPEG, PANEL_JPEG_SIZE); }

}  // namespace vexgui
