/*
 * Provides the cairo drawing helpers behind the editor panels: packed-colour selection, aligned
 * text, rounded rectangles, the lever-switch widget and locale-independent formatting. toggle
 * builds one switch from private pieces painted in a fixed order (plate, position dots, nut,
 * lever, option labels), so later pieces cover earlier ones. text can also record each string's
 * device-space box in a TextLog attached to the cairo context as user data, and can then skip the
 * glyphs entirely. attachTextLog must run before drawing for boxes to be collected; with no log
 * attached, text only draws.
 */
#include "editor/draw_primitives.h"

#include <locale.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "editor/gui.h"

namespace qvw {

namespace {

// One gradient colour stop: its offset along the gradient, then its red, green and blue in 0..1.
struct Stop {
    double at, r, g, b;
};

void addStops(cairo_pattern_t* p, const Stop* stops, int n) {
    for (int i = 0; i < n; ++i) cairo_pattern_add_color_stop_rgb(p, stops[i].at, stops[i].r, stops[i].g, stops[i].b);
}

// Takes over the pattern: the source holds its own reference, so destroying it after the fill is
// correct. The fill also consumes the current path.
void fillWith(cairo_t* cr, cairo_pattern_t* p) {
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// The switch's backing plate: a 38 × 72 rounded rectangle centred on x and spanning y 52 to 124.
// It is filled with a vertical gradient and keeps its path so the outline can be stroked over the
// same shape.
void plate(cairo_t* cr, double x) {
    rrect(cr, x - 19, 52, 38, 72, 6);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 52, 0, 124);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.17, 0.18, 0.20);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.08, 0.085, 0.095);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    rgb(cr, 0x3e4148, 1);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
}

// Three positions sit at y 61, 88 and 115, so the middle one is level with the nut's centre. Two
// positions use only the outer pair, 61 and 115.
double dotY(int k, int count) { return count == 3 ? 61 + 27 * k : (k == 0 ? 61 : 115); }

// Draws one dot per position, 13 units right of the lever; only the dot at pos is lit.
void positionDots(cairo_t* cr, double x, int pos, int count) {
    for (int k = 0; k < count; ++k) {
        cairo_arc(cr, x + 13, dotY(k, count), 2, 0, 2 * PI);
        rgb(cr, k == pos ? 0xffd98a : 0x50535a, 1);
        cairo_fill(cr);
    }
}

// With no current point, the first cairo_line_to acts as a move_to, so the hexagon starts cleanly.
// That relies on text() having cleared the path before this is called.
void nut(cairo_t* cr, double x) {
    for (int k = 0; k < 6; ++k) {
        const double a = rad(30 + 60 * k);
        cairo_line_to(cr, x + 13 * std::cos(a), 88 + 13 * std::sin(a));
    }
    cairo_close_path(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(x - 13, 75, x + 13, 101);
    const Stop stops[] = {{0, 0.90, 0.90, 0.91}, {0.5, 0.62, 0.63, 0.65}, {1, 0.38, 0.39, 0.41}};
    addStops(g, stops, 3);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    rgb(cr, 0x2b2c30, 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_arc(cr, x, 88, 7.5, 0, 2 * PI);
    rgb(cr, 0x1b1c1f, 1);
    cairo_fill(cr);
}

// The lever pointing up (dir −1, tip at y 57) or down (dir +1, tip at y 119).
void bat(cairo_t* cr, double x, double dir) {
    // The shadow is drawn first, offset to the right, so the shaft and ball then cover it. The
    // shaft widens from 7 units at the pivot to 11 at the tip. The ball's highlight centre moves
    // with dir, so it is lit from the same side whether the lever points up or down.
    const double tip = dir < 0 ? 57 : 119;
    cairo_move_to(cr, x - 2, 88);
    cairo_line_to(cr, x + 6, tip + 3);
    cairo_line_to(cr, x + 12, tip + 3);
    cairo_line_to(cr, x + 5, 88);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_fill(cr);

    cairo_move_to(cr, x - 3.5, 88);
    cairo_line_to(cr, x - 5.5, tip);
    cairo_line_to(cr, x + 5.5, tip);
    cairo_line_to(cr, x + 3.5, 88);
    cairo_close_path(cr);
    cairo_pattern_t* shaft = cairo_pattern_create_linear(x - 6, 0, x + 6, 0);
    const Stop shaftStops[] = {{0, 0.50, 0.51, 0.53}, {0.45, 0.97, 0.97, 0.98}, {1, 0.45, 0.46, 0.48}};
    addStops(shaft, shaftStops, 3);
    fillWith(cr, shaft);

    cairo_arc(cr, x, tip, 7, 0, 2 * PI);
    cairo_pattern_t* ball = cairo_pattern_create_radial(x - 2, tip - 2 * dir - 1, 1, x, tip, 7.5);
    const Stop ballStops[] = {{0, 1, 1, 1}, {0.6, 0.78, 0.79, 0.81}, {1, 0.45, 0.46, 0.48}};
    addStops(ball, ballStops, 3);
    fillWith(cr, ball);
}

// The middle position of three: the lever points at the viewer.
void batFacing(cairo_t* cr, double x) {
    cairo_arc(cr, x, 88, 9, 0, 2 * PI);
    cairo_pattern_t* ball = cairo_pattern_create_radial(x - 3, 85, 1, x, 88, 10);
    const Stop stops[] = {{0, 1, 1, 1}, {0.6, 0.75, 0.76, 0.78}, {1, 0.42, 0.43, 0.45}};
    addStops(ball, stops, 3);
    fillWith(cr, ball);
}

// The first position points up and the last down; any position between them faces the viewer. With
// count 2, positions 0 and 1 are up and down.
void lever(cairo_t* cr, double x, int pos, int count) {
    if (pos == 0) bat(cr, x, -1);
    else if (pos == count - 1) bat(cr, x, +1);
    else batFacing(cr, x);
}

// Only this key's address identifies the user data; its contents are never read.
const cairo_user_data_key_t TEXT_LOG_KEY{};

// Null when no log is attached, in which case text() draws without recording.
TextLog* textLogOf(cairo_t* cr) { return static_cast<TextLog*>(cairo_get_user_data(cr, &TEXT_LOG_KEY)); }

// The user-space rectangle (x, y, w × h) on the device: the corners'
// bounds, whatever the transformation turns or scales.
TextBox deviceBox(cairo_t* cr, const std::string& s, double x, double y, double w, double h) {
    // The bounds start inverted (at the infinities) so the first transformed corner sets every
    // side.
    TextBox box{s, INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const double cx : {x, x + w})
        for (const double cy : {y, y + h}) {
            double dx = cx, dy = cy;
            cairo_user_to_device(cr, &dx, &dy);
            box.x0 = std::fmin(box.x0, dx);
            box.y0 = std::fmin(box.y0, dy);
            box.x1 = std::fmax(box.x1, dx);
            box.y1 = std::fmax(box.y1, dy);
        }
    return box;
}

void optionLabels(cairo_t* cr, double x, int pos, int count, const char* const* options, bool disabled) {
    for (int k = 0; k < count; ++k) {
        // Labels sit 5 units below their dots and to the right of them: 66, 93 and 120 for three
        // positions, 66 and 120 for two.
        const double y = count == 3 ? 66 + 27 * k : (k == 0 ? 66 : 120);
        rgb(cr, disabled ? 0x5a5a58 : (k == pos ? 0xffd98a : 0x8d919a), 1);
        text(cr, options[k], x + 24, y, 12.5, k == pos, 0);
    }
}

}  // namespace

// Reads 0xRRGGBB and ignores the top byte; for example, 0x804020 gives 0.502, 0.251, 0.125.
void rgb(cairo_t* cr, uint32_t packed, double alpha) {
    cairo_set_source_rgba(cr, ((packed >> 16) & 0xff) / 255.0, ((packed >> 8) & 0xff) / 255.0, (packed & 0xff) / 255.0,
                          alpha);
}

void text(cairo_t* cr, const std::string& s, double x, double y, double size, bool bold, int align) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    // align 0 is left, 1 centred and 2 right: the ink is moved left by none, half or all of its
    // width.
    const double shift = align == 1 ? e.width / 2 : align == 2 ? e.width : 0.0;
    TextLog* log = textLogOf(cr);
    // The logged box is the ink rectangle: its top is y + y_bearing and its size is the extents'
    // width and height, both taken before any drawing.
    if (log) log->boxes.push_back(deviceBox(cr, s, x - shift, y + e.y_bearing, e.width, e.height));
    // Subtracting x_bearing makes the ink itself, not the glyph origin, start at x - shift.
    cairo_move_to(cr, x - shift - e.x_bearing, y);
    if (!log || !log->hideText) cairo_show_text(cr, s.c_str());
    // Showing text leaves the current point at its end; the next arc would
    // start with a line from there.
    cairo_new_path(cr);
}

void rrect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Starting a new sub-path stops a line being drawn from any earlier point to the first arc.
    // The corners then run clockwise from the top right.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
    cairo_arc(cr, x + r, y + r, r, PI, 3 * PI / 2);
    cairo_close_path(cr);
}

void toggle(cairo_t* cr, double x, double top, int pos, int count, const std::string& title,
            const char* const* options, const std::string& caption, bool disabled) {
    cairo_save(cr);
    // Every piece uses fixed y coordinates: the title at 40, the plate from 52 to 124 and the
    // caption at 144. top shifts them all, and restore undoes both the shift and the colour.
    cairo_translate(cr, 0, top);
    if (!title.empty()) {
        rgb(cr, disabled ? 0x6a6a68 : 0xdcdee2, 1);
        text(cr, title, x, 40, 14, true, 1);
    }
    plate(cr, x);
    positionDots(cr, x, pos, count);
    nut(cr, x);
    lever(cr, x, pos, count);
    optionLabels(cr, x, pos, count, options, disabled);
    if (!caption.empty()) {
        rgb(cr, disabled ? 0x5a5a58 : 0x9a9ea6, 1);
        text(cr, caption, x, 144, 11, false, 1);
    }
    cairo_restore(cr);
}

// No destroy function is given, so the caller keeps ownership of the log and must keep it alive
// while cr draws text.
void attachTextLog(cairo_t* cr, TextLog* log) { cairo_set_user_data(cr, &TEXT_LOG_KEY, log, nullptr); }

std::string cformat(const char* fmt, ...) {
    // The C locale is created once and switched in only for this thread, so the decimal separator
    // is always '.'. If newlocale failed, the call formats in the current locale instead.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const locale_t previous = cLocale ? uselocale(cLocale) : locale_t(0);
    char buf[512];
    va_list args;
    va_start(args, fmt);
    // The output is cut at 511 characters; a formatting error (n < 0) returns an empty string.
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (cLocale) uselocale(previous);
    return n < 0 ? std::string() : std::string(buf);
}

}  // namespace qvw

namespace vexgui {

void Gui::setrgb(cairo_t* cr, uint32_t rgb, double alpha) { qvw::rgb(cr, rgb, alpha); }

}  // namespace vexgui
