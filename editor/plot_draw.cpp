// The response plot (1200 × 300 units at the bottom of the lower panel): the
// small-signal gain of the current setting against the stock reference, in
// dB re 1 kHz over 20 Hz..20 kHz, and the request that keeps both curves
// current without recomputing them on every frame.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "editor/draw_primitives.h"
#include "editor/panel_draw.h"
#include "editor/panel_layout.h"

namespace vexgui {

namespace {

// Plot bounds in plot units, with the origin at the plot's top-left once drawPlot has translated
// down by 196.
constexpr double LEFT = 58, RIGHT = 1182, TOP = 36, BOTTOM = 260;
constexpr uint32_t GREY_TEXT = 0x9a9ea6;
constexpr uint32_t STOCK_GREY = 0x8d919a;
constexpr uint32_t NOW_BLUE = 0x4da3ff;
// Parameters that shape the small-signal response.
constexpr int KEY_PARAMS[22] = {P_INPUT_JACK, P_CHANNEL,    P_VOLUME1, P_VOLUME2,   P_LEVEL1,    P_TREBLE,
                                P_MIDDLE,     P_BASS,       P_MASTER,  P_MID_BOOST, P_TOP_BOOST, P_BASS_BOOST,
                                P_BASS_MOD,   P_SIGNAL_TAP, P_TAPER,   P_PRESENCE,  P_TUBE_V101, P_TUBE_V102,
                                P_TUBE_V103,  P_SPEAKER,    P_SOFT,    P_LATE};
constexpr double MIN_REQUEST_INTERVAL = 0.1;  // seconds

// steady_clock cannot jump with wall-clock changes, so the request interval stays reliable.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string curveKeyOf(const Frame& f) {
    std::string key;
    // %.4g keeps four significant digits, so changes smaller than that make no new key. Example:
    // 5.00001 and 5.00002 both give "5|".
    for (int i : KEY_PARAMS) key += qvw::cformat("%.4g|", f.v[i]);
    // Keys are held to 255 bytes, so two settings that differ only beyond that compare equal.
    if (key.size() > 255) key.resize(255);
    return key;
}

// Log scale over three decades: 20 Hz maps to LEFT and 20 kHz to RIGHT. Example: 1 kHz gives 58 +
// 1124·log(50)/log(1000) ≈ 58 + 636.6 = 694.6.
double xOf(double hz) { return LEFT + (RIGHT - LEFT) * std::log(hz / 20) / std::log(1000.0); }

struct Range {
    double lo = -25, hi = 15, step = 5;
    // Example with the default range: 0 dB gives 260 − 25·224/40 = 120.
    double y(double db) const { return BOTTOM - (db - lo) * (BOTTOM - TOP) / (hi - lo); }
};

// The range always shows −25..+15 dB and widens in 5 dB steps, with 3 dB of
// room, to take in both curves. Values that are not finite (a gain of exactly
// zero) do not count, and the range stops at ±200 dB: the grid is stepped
// through line by line, and a curve beyond that is drawn at the edge anyway.
constexpr double PLOT_LIMIT_DB = 200;

// Example: curves spanning −31.2..+8 dB. Then lo = 5·floor(−34.2/5) = −35, and hi = 5·ceil(11/5) =
// 15 (also the floor). The span is 50, so the step stays 5.
Range rangeOf(const Gui& gui) {
    Range r;
    double m = INFINITY, M = -INFINITY;
    for (const auto* curve : {&gui.curveNow, &gui.curveStock})
        for (double db : *curve)
            if (std::isfinite(db)) {
                m = std::min(m, db);
                M = std::max(M, db);
            }
    // m > M only when no finite value was seen, for example when both curves are empty. The
    // default range is kept then.
    if (m > M) return r;
    r.lo = std::clamp(5 * std::floor((m - 3) / 5), -PLOT_LIMIT_DB, -25.0);
    r.hi = std::clamp(5 * std::ceil((M + 3) / 5), 15.0, PLOT_LIMIT_DB);
    // A span over 60 dB switches to 10 dB lines. lo stays a multiple of 5, so lines still land on
    // 5 dB values.
    r.step = r.hi - r.lo > 60 ? 10 : 5;
    return r;
}

void vline(cairo_t* cr, double x) {
    cairo_move_to(cr, x, TOP);
    cairo_line_to(cr, x, BOTTOM);
}

void drawMinorGrid(cairo_t* cr) {
    for (double decade : {10.0, 100.0, 1000.0, 10000.0})
        for (int m = 1; m <= 9; ++m) {
            const double hz = decade * m;
            if (hz >= 20 && hz <= 20000) vline(cr, xOf(hz));
        }
    cairo_set_line_width(cr, 1);
    qvw::rgb(cr, 0x23262b, 1);
    cairo_stroke(cr);
}

void drawLevelGrid(cairo_t* cr, const Range& r) {
    cairo_set_line_width(cr, 1);
    // The 1e-9 slack lets the top line through should repeated adding land a hair above hi.
    for (double db = r.lo; db <= r.hi + 1e-9; db += r.step) {
        const double y = r.y(db);
        cairo_move_to(cr, LEFT, y);
        cairo_line_to(cr, RIGHT, y);
        // The exact compare with 0 works because lo and step are whole multiples of 5.
        qvw::rgb(cr, db == 0 ? 0x5a5e66 : 0x2a2d33, 1);
        cairo_stroke(cr);
        qvw::rgb(cr, GREY_TEXT, 1);
        // %+.0f labels carry a sign, as in "+5" and "-10". Zero is written as a plain "0".
        qvw::text(cr, db == 0 ? std::string("0") : qvw::cformat("%+.0f", db), 44, y + 4, 12, false, 2);
    }
}

void drawMajorFrequencies(cairo_t* cr) {
    static const double HZ[10] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    static const char* const LABELS[10] = {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
    for (double hz : HZ) vline(cr, xOf(hz));
    qvw::rgb(cr, 0x3a3e46, 1);
    cairo_stroke(cr);
    qvw::rgb(cr, GREY_TEXT, 1);
    for (int i = 0; i < 10; ++i) qvw::text(cr, LABELS[i], xOf(HZ[i]), 277, 12, false, 1);
}

// The lowest open strings of a four- and a five-string bass: E1 41.2 Hz, B0 30.9 Hz.
void drawStringMarkers(cairo_t* cr) {
    static const double HZ[2] = {41.2, 30.9};
    static const char* const LABELS[2] = {"E", "B"};
    const double dash[2] = {2, 4};
    for (int i = 0; i < 2; ++i) {
        const double x = xOf(HZ[i]);
        // The dash is cleared right after each marker's stroke, so the label and later strokes are
        // solid.
        cairo_set_dash(cr, dash, 2, 0);
        vline(cr, x);
        qvw::rgb(cr, STOCK_GREY, 0.8);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        qvw::text(cr, LABELS[i], x + 4, 50, 12, true, 0);
    }
}

void drawAxisNames(cairo_t* cr) {
    qvw::rgb(cr, GREY_TEXT, 1);
    qvw::text(cr, "Hz", 620, 294, 12, false, 1);
    cairo_save(cr);
    cairo_translate(cr, 18, 148);
    cairo_rotate(cr, qvw::rad(-90));
    qvw::text(cr, "dB", 0, 4, 12, false, 1);
    cairo_restore(cr);
}

// A value that is not a number leaves a gap; infinite ones sit on the edge.
void curvePath(cairo_t* cr, const std::vector<double>& curve, const Range& r) {
    const size_t n = curve.size();
    bool drawing = false;
    for (size_t i = 0; i < n; ++i) {
        if (std::isnan(curve[i])) {
            drawing = false;
            continue;
        }
        // Samples are spaced evenly in log frequency: sample i is at 20·1000^(i/(n−1)). Example: n
        // = 3 gives 20, ≈632 and 20000 Hz. A single sample is placed at 20 Hz.
        const double hz = 20 * std::pow(1000.0, n > 1 ? double(i) / double(n - 1) : 0.0);
        const double x = i == 0 ? LEFT : xOf(hz);
        // An infinite dB value maps to an infinite y, which the clamp pins to TOP or BOTTOM.
        const double y = std::clamp(r.y(curve[i]), TOP, BOTTOM);
        // After a NaN gap, drawing is false, so the next point starts a new sub-path rather than
        // bridging the gap.
        if (drawing) cairo_line_to(cr, x, y);
        else cairo_move_to(cr, x, y);
        drawing = true;
    }
}

void drawCurves(const Gui& gui, cairo_t* cr, const Range& r) {
    // The stock curve is stroked first, so the current curve is drawn over it.
    if (!gui.curveStock.empty()) {
        const double dash[2] = {8, 6};
        curvePath(cr, gui.curveStock, r);
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_width(cr, 2);
        qvw::rgb(cr, STOCK_GREY, 1);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    if (!gui.curveNow.empty()) {
        curvePath(cr, gui.curveNow, r);
        cairo_set_line_width(cr, 3);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        qvw::rgb(cr, NOW_BLUE, 1);
        cairo_stroke(cr);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    }
}

double advance(cairo_t* cr, const char* s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    return e.x_advance;
}

void drawLegend(cairo_t* cr) {
    static const char* const A = "original parts, stock tubes, all controls 5, boosts off";
    static const char* const B = "current setting";
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    const double xA = RIGHT - advance(cr, A);
    // The stock text ends at RIGHT, and its 30-unit sample sits at xA−38..xA−8. The current text
    // starts at xB+38 and so ends at xA−46, which leaves 8 units before the stock sample.
    const double xB = xA - 44 - advance(cr, B) - 40;

    cairo_move_to(cr, xB, 18);
    cairo_line_to(cr, xB + 30, 18);
    cairo_set_line_width(cr, 3);
    qvw::rgb(cr, NOW_BLUE, 1);
    cairo_stroke(cr);

    const double dash[2] = {8, 6};
    cairo_move_to(cr, xA - 38, 18);
    cairo_line_to(cr, xA - 8, 18);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 2);
    qvw::rgb(cr, STOCK_GREY, 1);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);

    qvw::rgb(cr, 0xc8ccd4, 1);
    qvw::text(cr, B, xB + 38, 22, 12, false, 0);
    qvw::text(cr, A, xA, 22, 12, false, 0);
}

}  // namespace

// Curves are requested only when the key differs from the last one requested. Requests are at most
// one per 0.1 s, except that one is always made while curveNow is empty. curveKey is updated only
// when a request is made. A change inside the interval therefore stays pending and goes out on a
// later frame. Example: a change 0.05 s after the last request waits.
void requestCurvesIfDue(Gui& gui, const Frame& f) {
    const std::string key = curveKeyOf(f);
    if (gui.requestCurves && key != gui.curveKey) {
        const double now = steadySeconds();
        if (now - gui.lastCurveRequest > MIN_REQUEST_INTERVAL || gui.curveNow.empty()) {
            gui.requestCurves(gui.curveNow, gui.curveStock);
            gui.curveKey = key;
            gui.lastCurveRequest = now;
        }
    }
    gui.curvePending = gui.requestCurves && key != gui.curveKey;
}

void drawPlot(const Gui& gui, cairo_t* cr, const Frame& f) {
    cairo_save(cr);
    // The control and valve strips take 0..196, so the plot fills 196..496.
    cairo_translate(cr, 0, 196);
    cairo_rectangle(cr, 0, 0, LOWER_W, 300);
    qvw::rgb(cr, 0x14161a, 1);
    cairo_fill(cr);
    qvw::rgb(cr, 0xc8ccd4, 1);
    qvw::text(cr,
              f.on(23) ? "FREQUENCY RESPONSE  (small signal, re 1 kHz, with speaker)"
                       : "FREQUENCY RESPONSE  (small signal, re 1 kHz)",
              58, 22, 13, true, 0);
    // The range is found once, because both the level grid and the curves must use the same one.
    const Range r = rangeOf(gui);
    drawMinorGrid(cr);
    drawLevelGrid(cr, r);
    drawMajorFrequencies(cr);
    drawStringMarkers(cr);
    drawAxisNames(cr);
    drawCurves(gui, cr, r);
    drawLegend(cr);
    cairo_restore(cr);
}

}  // namespace vexgui
