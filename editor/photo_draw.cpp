// The picture zone: the panel picture with its printed scales (cached per
// scale), then what changes with the settings — legends, lamps, the jack
// ring, the knob pointers and focus rings.

#include <cmath>
#include <cstring>

#include "editor/draw_primitives.h"
#include "editor/panel_draw.h"
#include "editor/panel_layout.h"

namespace vexgui {

namespace {

using qvw::PI;
using qvw::rad;

constexpr uint32_t LIT = 0xd3d2cc;  // rgb(211, 210, 204)
constexpr uint32_t DIM = 0x6a6a68;  // rgb(106, 106, 104)
constexpr uint32_t FOCUS = 0xffd34d;

// Angles are measured clockwise from straight up, as on the panel's scales;
// cairo measures them clockwise from the +x axis.
void scaleArc(cairo_t* cr, double x, double y, double radius, double from, double to) {
    // A new sub-path stops each arc from being joined by a line to the previous one. All five arcs
    // are stroked together at the end.
    cairo_new_sub_path(cr);
    // Subtracting PI/2 moves the zero from straight up to cairo's +x axis. Example: panel angle 0
    // becomes -PI/2, which points up on screen.
    cairo_arc(cr, x, y, radius, from - PI / 2, to - PI / 2);
}

void drawKnobScale(cairo_t* cr, const KnobGeom& k) {
    const double r = k.r;
    const double arcR = 0.9935 * r;
    const double halfSegment = 0.32288591161895097;  // 18.5°
    // A round cap reaches half the line width past each end of the arc. Pulling each end in by
    // that length, as an angle, keeps the visible segment, caps included, within ±18.5°. Example:
    // r = 64 gives a width of 14.0, so the cap is 7.0 long; on an arc of radius 63.6 that is ≈
    // 0.110 rad (6.3°).
    const double capInset = (0.219 * r / 2) / arcR;  // the round cap's length as an angle
    qvw::rgb(cr, LIT, 1);
    cairo_set_line_width(cr, 0.219 * r);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 5; ++i) {
        // Segment centres are at -120, -60, 0, 60 and 120 degrees.
        const double c = rad(-120 + 60 * i);
        scaleArc(cr, k.x, k.y, arcR, c - halfSegment + capInset, c + halfSegment - capInset);
    }
    cairo_stroke(cr);
    static const char* const NUMBERS[6] = {"0", "2", "4", "6", "8", "10"};
    for (int i = 0; i < 6; ++i) {
        // The numbers fall between the segments, at -150..150 in 60° steps, so number n sits at
        // 30n - 150 degrees.
        const double th = rad(-150 + 60 * i);
        cairo_save(cr);
        // Clockwise-from-up angles map to x + r·sin and y − r·cos. Rotating by th then turns each
        // number to follow the scale.
        cairo_translate(cr, k.x + 0.9915 * r * std::sin(th), k.y - 0.9915 * r * std::cos(th));
        cairo_rotate(cr, th);
        qvw::text(cr, NUMBERS[i], 0, 0.205 * r / 2, 0.205 * r / 0.72, true, 1);
        cairo_restore(cr);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

cairo_surface_t* renderPhotograph(const Gui& gui, double s) {
    cairo_surface_t* cache = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(PHOTO_W * s)),
                                                        static_cast<int>(std::ceil(PHOTO_H * s)));
    cairo_t* cr = cairo_create(cache);
    cairo_scale(cr, s, s);
    // With no decoded picture, only the scales are drawn, over the surface as cairo created it,
    // which is cleared.
    if (gui.panelImage) {
        cairo_set_source_surface(cr, gui.panelImage, 0, 0);
        cairo_rectangle(cr, 0, 0, PHOTO_W, PHOTO_H);
        cairo_fill(cr);
    }
    for (const KnobGeom& k : KG) drawKnobScale(cr, k);
    cairo_destroy(cr);
    cairo_surface_flush(cache);
    return cache;
}

// Maps the t, m and b boost legends to frame values 10, 9 and 11. Every other key gives false.
bool boostOn(const Frame& f, const char* key) {
    if (!std::strcmp(key, "t")) return f.on(10);
    if (!std::strcmp(key, "m")) return f.on(9);
    if (!std::strcmp(key, "b")) return f.on(11);
    return false;
}

// PULL ON is boxed on channel 1. A PULL BOOST legend is boxed while its own boost is on.
bool legendBoxed(const Frame& f, int i) {
    if (i == PULL_ON_LEGEND) return !f.channel2();
    return !std::strcmp(LG[i].text, "PULL BOOST") && boostOn(f, LG[i].key);
}

bool legendDim(const Frame& f, int i) {
    const char* key = LG[i].key;
    if (!std::strcmp(key, "pl")) return f.channel2();
    if (!std::strcmp(key, "pres") || !std::strcmp(key, "rev")) return !f.tapAmp();
    // PULL ON shares the key v1, so it is excluded here: only the volume legend dims when the low
    // jack is in use.
    return i != PULL_ON_LEGEND && !std::strcmp(key, "v1") && f.lowJack();
}

// Every legend is stretched to exactly its box width, baseline on the box
// bottom, as the panel's printing is.
void drawLegendText(cairo_t* cr, const Legend& g) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, g.h / 0.72);
    cairo_text_extents_t e;
    cairo_text_extents(cr, g.text, &e);
    // A zero width would divide by zero in the scale below, so such text is skipped.
    if (e.width <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, g.x, g.y + g.h);
    // Only x is stretched. Example: text measuring 100 units in a 153-wide box is scaled by 1.53,
    // and its height stays the font's.
    cairo_scale(cr, g.w / e.width, 1);
    // Starting at -x_bearing puts the first ink exactly on the box's left edge.
    cairo_move_to(cr, -e.x_bearing, 0);
    cairo_show_text(cr, g.text);
    // Drops the current point that show_text leaves behind, so the next path does not start from
    // it.
    cairo_new_path(cr);
    cairo_restore(cr);
}

void drawLegends(cairo_t* cr, const Frame& f) {
    for (int i = 0; i < N_LEGENDS; ++i) {
        const Legend& g = LG[i];
        if (legendBoxed(f, i)) {
            // The box reaches 8 units past the text on each side and 7 above and below. It is
            // filled dark red, then outlined with the preserved path.
            cairo_rectangle(cr, g.x - 8, g.y - 7, g.w + 16, g.h + 14);
            qvw::rgb(cr, 0x8c1a10, 1);
            cairo_fill_preserve(cr);
            qvw::rgb(cr, 0xffb3a8, 1);
            cairo_set_line_width(cr, 1.5);
            cairo_stroke(cr);
        }
        qvw::rgb(cr, legendDim(f, i) ? DIM : LIT, 1);
        drawLegendText(cr, g);
    }
    cairo_rectangle(cr, 334.5, 50.5, 59.3, 3);
    qvw::rgb(cr, LIT, 1);
    cairo_fill(cr);
}

void drawChannelLamp(cairo_t* cr) {
    // The gradient fades to alpha 0 at its own radius, which is also the filled circle's radius,
    // so the glow has no hard edge.
    cairo_pattern_t* g = cairo_pattern_create_radial(313.8, 62.9, 0, 313.8, 62.9, 33.6);
    cairo_pattern_add_color_stop_rgba(g, 0, 1.0, 0.95, 0.90, 1.0);
    cairo_pattern_add_color_stop_rgba(g, 0.25, 1.0, 0.42, 0.29, 1.0);
    cairo_pattern_add_color_stop_rgba(g, 0.5, 0.95, 0.12, 0.05, 0.9);
    cairo_pattern_add_color_stop_rgba(g, 1, 0.75, 0.07, 0.02, 0.0);
    cairo_arc(cr, 313.8, 62.9, 33.6, 0, 2 * PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

void drawPowerGlow(cairo_t* cr) {
    cairo_pattern_t* g = cairo_pattern_create_radial(2162.5, 170.8, 0, 2162.5, 170.8, 85.5);
    cairo_pattern_add_color_stop_rgba(g, 0, 1.0, 0.54, 0.42, 0.75);
    cairo_pattern_add_color_stop_rgba(g, 0.55, 1.0, 0.16, 0.06, 0.45);
    cairo_pattern_add_color_stop_rgba(g, 1, 0.88, 0.06, 0.0, 0.1);
    // SCREEN can only brighten the picture underneath. The operator is set back to OVER afterwards
    // because every later fill here expects it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SCREEN);
    cairo_rectangle(cr, 2107, 125, 111, 100);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

void drawJackRing(cairo_t* cr, const Frame& f) {
    // The ring marks the low jack when lowJack is set and the other jack otherwise.
    if (f.lowJack()) cairo_arc(cr, 272, 218, 46, 0, 2 * PI);
    else cairo_arc(cr, 116, 218, 48, 0, 2 * PI);
    qvw::rgb(cr, 0xe0382a, 1);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
}

bool knobDarkened(const Frame& f, int k) {
    // KG order: k 0 is v1, 2 is pl, 7 is pres and 8 is rev. These knobs are shaded under the same
    // conditions that dim their legends.
    if (k == 0) return f.lowJack();
    if (k == 2) return f.channel2();
    if (k == 7 || k == 8) return !f.tapAmp();
    return false;
}

void drawKnobPointer(cairo_t* cr, const KnobGeom& g, double u) {
    cairo_save(cr);
    cairo_translate(cr, g.x2, g.y2);
    // The pointer turns 30u − 150 degrees, the same angle as printed number n = u. Example: u = 5
    // points straight up, and u = 10 points at 150°.
    cairo_rotate(cr, rad(30 * u - 150));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    // An uncapped knob gets a line from 3 to 27 units out. A capped knob gets a line from 3 past
    // its cap to 2 inside its skirt.
    if (g.cap == 0) {
        cairo_move_to(cr, 0, -3);
        cairo_line_to(cr, 0, -27);
        cairo_set_line_width(cr, 7.5);
        qvw::rgb(cr, 0xcfc5ae, 1);
    } else {
        cairo_move_to(cr, 0, -(g.capR + 3));
        cairo_line_to(cr, 0, -(g.skirtR - 2));
        cairo_set_line_width(cr, 5.5);
        qvw::rgb(cr, 0xf2f2ee, 1);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawKnobs(const Gui& gui, cairo_t* cr, const Frame& f) {
    for (int k = 0; k < N_PHOTO_KNOBS; ++k) {
        const KnobGeom& g = KG[k];
        drawKnobPointer(cr, g, f.v[KPARAM[k]]);
        if (knobDarkened(f, k)) {
            cairo_arc(cr, g.x, g.y, 1.22 * g.r, 0, 2 * PI);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.52);
            cairo_fill(cr);
        }
        // A knob that is both dragged and hovered still gets a single ring.
        if (k == gui.dragKnob || k == gui.hoverKnob) {
            cairo_arc(cr, g.x, g.y, 0.8 * g.r, 0, 2 * PI);
            qvw::rgb(cr, FOCUS, 1);
            cairo_set_line_width(cr, 3);
            cairo_stroke(cr);
        }
    }
}

}  // namespace

void paintPhotograph(Gui& gui, cairo_t* cr, double s) {
    // The cache is rebuilt whenever the scale differs at all, since the compare is exact. The old
    // surface is destroyed before it is replaced.
    if (!gui.panelCache || gui.panelCacheScale != s) {
        if (gui.panelCache) cairo_surface_destroy(gui.panelCache);
        gui.panelCache = renderPhotograph(gui, s);
        gui.panelCacheScale = s;
    }
    // The cache was rendered at window pixels, so it is placed without scaling.
    cairo_set_source_surface(cr, gui.panelCache, 0, 0);
    cairo_rectangle(cr, 0, 0, PHOTO_W * s, PHOTO_H * s);
    cairo_fill(cr);
}

void drawPhotoOverlay(const Gui& gui, cairo_t* cr, const Frame& f) {
    cairo_save(cr);
    // save and restore keep the picture scale from reaching the lower zones, which set their own
    // transforms.
    cairo_scale(cr, f.s, f.s);
    drawLegends(cr, f);
    if (!f.channel2()) drawChannelLamp(cr);
    drawPowerGlow(cr);
    drawJackRing(cr, f);
    drawKnobs(gui, cr, f);
    cairo_restore(cr);
}

}  // namespace vexgui
