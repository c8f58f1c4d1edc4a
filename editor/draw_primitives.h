#pragma once
// The editor's drawing vocabulary: stateless cairo helpers for colours,
// one-line text, rounded rectangles and the chrome lever toggle switch.

#include <cairo/cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvw {

inline constexpr double PI = 3.14159265358979323846;

// Degrees to radians. The panel's angles are degrees clockwise from straight
// up; a rotation by them turns a pointer drawn upwards into place.
inline constexpr double rad(double degrees) { return degrees * PI / 180.0; }

// Sets the source to a packed 0xRRGGBB colour with the given alpha.
void rgb(cairo_t* cr, uint32_t packed, double alpha);

// One line of upright "Sans" text with its baseline at y. align: 0 the ink
// starts at x, 1 the ink is centred on x, 2 the ink ends at x.
void text(cairo_t* cr, const std::string& s, double x, double y, double size, bool bold, int align);

// The ink box of one text as it lands on the surface, in device pixels.
struct TextBox {
    std::string text;
    double x0, y0, x1, y1;
};

// A record of every text that text() draws on a context it is attached to,
// for checks of the layout. With hideText the texts are recorded but not
// shown, so that comparing two frames tells the texts' own pixels apart.
struct TextLog {
    std::vector<TextBox> boxes;
    bool hideText = false;
};
// Attaches the log to the context (null detaches it); the log must outlive
// the drawing.
void attachTextLog(cairo_t* cr, TextLog* log);

// Appends a closed rounded-rectangle sub-path; the caller fills or strokes.
void rrect(cairo_t* cr, double x, double y, double w, double h, double r);

// A lever toggle on its dark plate: title above (y 40), the plate from y 52
// to 124 around the nut at y 88, option labels right of the lever and a
// caption below (y 144, size 11, so that the captions of neighbouring
// switches keep apart), all relative to centre x and strip top. pos counts
// from the top option (0); count is 2 or 3. Empty title or caption draw
// nothing; disabled greys the texts only.
void toggle(cairo_t* cr, double x, double top, int pos, int count, const std::string& title,
            const char* const* options, const std::string& caption, bool disabled);

// printf into a string with the C locale's decimal point, whatever locale
// the host process runs in.
std::string cformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qvw
