// Whole editor frames, drawn by Gui::drawTo into image surfaces from a fake
// parameter array, checked on their pixels against the panel's geometry.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "clap/vex_params.h"
#include "editor/gui.h"
#include "editor/panel_layout.h"
#include "tests/editor/pixels.h"

namespace {

using pixtest::Rgb;

constexpr double PI = 3.14159265358979323846;
constexpr uint32_t PLATE = 0x202022;  // the stand-in picture: a plain plate

// The plug-in's parameter defaults.
const double DEFAULTS[N_PARAMS] = {0, 0,   5.5, 5.5, 5.5, 8, 1.5, 8, 8, 1, 1, 1, 1, 1, 0, 0,
                                   1, 100, 1,   1.5, 3,   3, 3,   0, 1, 0, 8, 0, 0, 5, 0};

// An editor record bound to a parameter array, as the plug-in binds it to
// its instance, with a plain stand-in for the panel picture.
struct Editor {
    double params[N_PARAMS];
    int curveRequests = 0;
    std::vector<double> nextNow, nextStock;
    vexgui::Gui gui;

    Editor() {
        std::copy(std::begin(DEFAULTS), std::end(DEFAULTS), params);
        gui.getParam = [this](int i) { return params[i]; };
        gui.panelImage = pixtest::filledSurface(2430, 358, PLATE);
    }
    void withCurves(std::vector<double> now, std::vector<double> stock) {
        nextNow = std::move(now);
        nextStock = std::move(stock);
        gui.requestCurves = [this](std::vector<double>& n, std::vector<double>& s) {
            ++curveRequests;
            n = nextNow;
            s = nextStock;
        };
    }
    // One frame at the given width, as the window of that width shows it.
    cairo_surface_t* frame(int width) {
        gui.width = width;
        gui.height = static_cast<int>(std::lround(width * vexgui::HEIGHT_PER_WIDTH));
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gui.width, gui.height);
        cairo_t* cr = cairo_create(s);
        gui.drawTo(cr);
        cairo_destroy(cr);
        return s;
    }
};

struct Frame {
    cairo_surface_t* s;
    explicit Frame(cairo_surface_t* surface) : s(surface) {}
    ~Frame() { cairo_surface_destroy(s); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
};

// At 2430 pixels wide a picture unit is one pixel.
constexpr int PHOTO_SCALE_WIDTH = 2430;

TEST(PanelDraw, JackRingMarksTheSelectedJack) {
    struct Row {
        const char* label;
        double jack;
        bool ringHigh, ringLow;
    };
    const Row rows[] = {{"HIGH jack", 0, true, false}, {"LOW jack", 1, false, true}};
    const Rgb ring = pixtest::packed(0xe0382a);
    for (const Row& row : rows) {
        Editor e;
        e.params[P_INPUT_JACK] = row.jack;
        Frame f(e.frame(PHOTO_SCALE_WIDTH));
        // Left edge of each ring: HIGH radius 48 round (116, 218), LOW 46 round (272, 218).
        EXPECT_EQ(pixtest::at(f.s, 116 - 48, 218) == ring, row.ringHigh) << row.label;
        EXPECT_EQ(pixtest::at(f.s, 272 - 46, 218) == ring, row.ringLow) << row.label;
        EXPECT_EQ(pixtest::at(f.s, 116 + 48 - 1, 218) == ring, row.ringHigh) << row.label << ", right edge";
    }
}

// The pointer's direction, found from the picture: the mean angle (clockwise
// from up) of pointer-coloured pixels on a circle round the rotation centre.
double pointerAngle(cairo_surface_t* s, double cx, double cy, double radius, Rgb colour) {
    double sx = 0, sy = 0;
    for (int i = 0; i < 720; ++i) {
        const double a = i * PI / 360;
        const int x = static_cast<int>(std::floor(cx + radius * std::sin(a)));
        const int y = static_cast<int>(std::floor(cy - radius * std::cos(a)));
        if (pixtest::at(s, x, y) == colour) {
            sx += std::sin(a);
            sy += std::cos(a);
        }
    }
    if (sx == 0 && sy == 0) return NAN;
    return std::atan2(sx, sy) * 180 / PI;
}

TEST(PanelDraw, KnobPointerTurnsThirtyDegreesPerStep) {
    struct Row {
        const char* label;
        int knob;
        double value;
    };
    const Row rows[] = {
        {"treble at 0", 4, 0.0},  {"treble at 5", 4, 5.0}, {"treble at 7.5", 4, 7.5},
        {"treble at 10", 4, 10.0}, {"bass at 2", 6, 2.0},  {"master (capped) at 8", 3, 8.0},
    };
    for (const Row& row : rows) {
        Editor e;
        const vexgui::KnobGeom& k = vexgui::KG[row.knob];
        e.params[vexgui::KPARAM[row.knob]] = row.value;
        Frame f(e.frame(PHOTO_SCALE_WIDTH));
        const bool capped = k.cap != 0;
        const double along = capped ? (k.capR + k.skirtR) / 2 : 15;
        const Rgb colour = pixtest::packed(capped ? 0xf2f2ee : 0xcfc5ae);
        const double angle = pointerAngle(f.s, k.x2, k.y2, along, colour);
        EXPECT_NEAR(angle, 30 * row.value - 150, 3.0) << row.label;
    }
}

TEST(PanelDraw, MeterColourFollowsTheDriveLevel) {
    struct Row {
        const char* label;
        double drive;
        uint32_t colour;
    };
    const Row rows[] = {{"clean 0.3", 0.3, 0x3ec25a}, {"near clipping 0.8", 0.8, 0xe8b23c}, {"clipping 1.5", 1.5, 0xff3b2a}};
    Editor e;
    for (int i = 0; i < 3; ++i) e.gui.stageDrive[i] = rows[i].drive;
    Frame f(e.frame(1200));  // one lower-panel unit per pixel
    const double top = 358 * 1200 / 2430.0 + 150;
    for (int i = 0; i < 3; ++i) {
        const double x = 772 + 82 * i;
        const int y = static_cast<int>(top + 15);
        EXPECT_EQ(pixtest::at(f.s, int(x) + 3, y), pixtest::packed(rows[i].colour)) << rows[i].label;
        // The bar ends where log10(1 + 4.5 d) of 74 units puts it.
        const int end = int(x + 1 + vexgui::meterBarWidth(rows[i].drive));
        EXPECT_EQ(pixtest::at(f.s, end - 2, y), pixtest::packed(rows[i].colour)) << rows[i].label << ", bar end";
        EXPECT_EQ(pixtest::at(f.s, end + 2, y), pixtest::packed(0x0f1114)) << rows[i].label << ", past the bar";
    }
}

TEST(PanelDraw, MeterBarLengthIsTheDrawnBar) {
    struct Row {
        const char* label;
        double drive;
        int length;
    };
    const Row rows[] = {{"silent", 0.0, 0},        {"negative", -1.0, 0},   {"not a number", NAN, 0},
                        {"unity", 1.0, 55},        {"full at 2", 2.0, 74},  {"beyond full", 50.0, 74},
                        {"small", 0.1, 12}};
    for (const Row& row : rows) EXPECT_EQ(vexgui::meterBarLength(row.drive), row.length) << row.label;
}

// The plot's grid lines, seen in one pixel column between the minor lines
// (25 Hz), where nothing else is drawn.
struct PlotProbe {
    cairo_surface_t* s;
    double top;  // window y of the plot's origin
    int column = static_cast<int>(58 + 1124 * std::log(25.0 / 20) / std::log(1000.0));
    double y(double db, double lo, double hi) const { return top + 260 - (db - lo) * 224 / (hi - lo); }
    // A grid line covers at least part of a pixel row within one of y.
    bool lineAt(double wy) const {
        const Rgb bg = pixtest::packed(0x14161a);
        for (int row = int(wy) - 1; row <= int(wy) + 1; ++row)
            if (pixtest::at(s, column, row).maxChannel() > bg.maxChannel() + 6) return true;
        return false;
    }
    bool labelAt(double wy) const { return pixtest::brightest(s, 28, int(wy) - 6, 51, int(wy) + 5) > 0x80; }
};

TEST(PanelDraw, PlotRangeWithoutCurvesIsMinus25ToPlus15) {
    Editor e;
    Frame f(e.frame(1200));
    const PlotProbe p{f.s, 358 * 1200 / 2430.0 + 196};
    for (int db = -25; db <= 15; db += 5) {
        EXPECT_TRUE(p.lineAt(p.y(db, -25, 15))) << db << " dB line";
        EXPECT_TRUE(p.labelAt(p.y(db, -25, 15))) << db << " dB label";
        if (db < 15) {
            EXPECT_FALSE(p.lineAt(p.y(db + 2.5, -25, 15))) << db + 2.5 << " dB: no line between steps";
        }
    }
    EXPECT_FALSE(p.labelAt(p.y(-30, -25, 15))) << "no -30 dB label";
}

TEST(PanelDraw, PlotRangeWidensToTakeInTheCurves) {
    Editor e;
    std::vector<double> now(120, 5.0), stock(120, 5.0);
    now.back() = 30;     // hi = 5·ceil(33/5) = 35
    stock.back() = -40;  // lo = 5·floor(-43/5) = -45; range 80 → 10 dB steps
    e.withCurves(now, stock);
    Frame f(e.frame(1200));
    const PlotProbe p{f.s, 358 * 1200 / 2430.0 + 196};
    for (int db = -45; db <= 35; db += 10) {
        EXPECT_TRUE(p.lineAt(p.y(db, -45, 35))) << db << " dB line";
        if (db < 35) {
            EXPECT_FALSE(p.lineAt(p.y(db + 5, -45, 35))) << db + 5 << " dB: no line with 10 dB steps";
        }
    }
}

// A gain of exactly zero is -inf dB; a broken computation may give NaN or a
// huge value. The grid is stepped line by line, so such values must neither
// hang the frame nor stretch the range without bound.
TEST(PanelDraw, PlotRangeIgnoresValuesThatAreNotFiniteAndStopsAt200dB) {
    Editor e;
    std::vector<double> now(120, -10.0), stock(120, -10.0);
    now[60] = -INFINITY;
    now[70] = NAN;
    stock[80] = 1e300;  // hi = 200, lo = -25: 225 dB in 10 dB steps from -25
    e.withCurves(now, stock);
    Frame f(e.frame(1200));
    const PlotProbe p{f.s, 358 * 1200 / 2430.0 + 196};
    for (int db = -25; db <= 195; db += 10) {
        EXPECT_TRUE(p.lineAt(p.y(db, -25, 200))) << db << " dB line";
        if (db != -15) {  // the curves run at -10 dB there
            EXPECT_FALSE(p.lineAt(p.y(db + 5, -25, 200))) << db + 5 << " dB: no line";
        }
    }
}

TEST(PanelDraw, CurvesAreRequestedOnlyWhenTheToneChanges) {
    Editor e;
    e.withCurves(std::vector<double>(120, 0.0), std::vector<double>(120, 0.0));
    Frame first(e.frame(1200));
    EXPECT_EQ(e.curveRequests, 1);
    e.params[P_OUTPUT_LEVEL] = 6;   // output level: not part of the response
    e.params[P_REVERB_NONLIN] = 9;  // tank nonlinearity: neither
    Frame second(e.frame(1200));
    EXPECT_EQ(e.curveRequests, 1);
    EXPECT_FALSE(e.gui.curvePending);
}

TEST(PanelDraw, PictureCacheIsRenderedOncePerWidth) {
    Editor e;
    Frame a(e.frame(1200));
    cairo_surface_t* first = e.gui.panelCache;
    ASSERT_NE(first, nullptr);
    // The picture zone: 2430 × 358 units at 1200/2430 pixels per unit.
    EXPECT_EQ(cairo_image_surface_get_width(first), 1200);
    EXPECT_EQ(cairo_image_surface_get_height(first), 177);
    cairo_surface_reference(first);  // kept alive, so its address cannot be reused
    Frame b(e.frame(1200));
    EXPECT_EQ(e.gui.panelCache, first);
    Frame c(e.frame(1201));
    EXPECT_NE(e.gui.panelCache, first);
    EXPECT_DOUBLE_EQ(e.gui.panelCacheScale, 1201 / 2430.0);
    cairo_surface_destroy(first);
}

// Texts that grey out when what they name does nothing in the current
// setting: the brightest pixel of the text's box.
TEST(PanelDraw, DisabledTextsAreGreyed) {
    struct Row {
        const char* label;
        int param;
        double value;
        double x0, y0, x1, y1;  // the text's box, in lower-panel units
    };
    const Row rows[] = {
        {"OVERSAMPLING title, distortion off", P_DISTORTION, 0, 446, 33, 566, 47},
        {"DRIVE title, distortion off", P_DISTORTION, 0, 716, 167, 762, 179},
        {"INPUT title, distortion off", P_DISTORTION, 0, 905, 103, 965, 115},
        {"TUBE MISMATCH value, tap on preamp", P_SIGNAL_TAP, 0, 1105, 121, 1165, 132},
        {"LATE caption, LOW jack", P_INPUT_JACK, 1, 793, 134, 883, 147},
    };
    for (const Row& row : rows) {
        Editor lit, off;
        off.params[row.param] = row.value;
        Frame a(lit.frame(1200)), b(off.frame(1200));
        const double top = 358 * 1200 / 2430.0;
        auto box = [&](cairo_surface_t* s) {
            return pixtest::brightest(s, int(row.x0), int(top + row.y0), int(row.x1), int(top + row.y1));
        };
        EXPECT_GE(box(a.s), 0x9a) << row.label << ", lit";
        EXPECT_LE(box(b.s), 0x6a) << row.label << ", greyed";
    }
}

TEST(PanelDraw, PresenceAndReverbLegendsDimWithThePreampTap) {
    Editor lit, dim;
    dim.params[P_SIGNAL_TAP] = 0;
    Frame a(lit.frame(PHOTO_SCALE_WIDTH)), b(dim.frame(PHOTO_SCALE_WIDTH));
    for (int i : {11, 12}) {
        const vexgui::Legend& g = vexgui::LG[i];
        const int x0 = int(g.x), y0 = int(g.y), x1 = int(g.x + g.w), y1 = int(g.y + g.h + 1);
        EXPECT_EQ(pixtest::brightest(a.s, x0, y0, x1, y1), 0xd3) << g.text << " lit";
        EXPECT_EQ(pixtest::brightest(b.s, x0, y0, x1, y1), 0x6a) << g.text << " dim";
    }
}

// The hover label: what a hovered frame adds to a frame that shows the same
// focus ring without the label.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
};

Box hoverLabel(cairo_surface_t* plain, cairo_surface_t* hovered) {
    Box b;
    const int w = cairo_image_surface_get_width(plain), h = cairo_image_surface_get_height(plain);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (pixtest::at(plain, x, y) == pixtest::at(hovered, x, y)) continue;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
        }
    return b;
}

TEST(PanelDraw, HoverLabelStaysInsideTheWindow) {
    struct Row {
        const char* label;
        int width;
        int knob;
        bool dragged;
    };
    const Row rows[] = {
        {"tube mismatch at the right edge, 600 px", 600, 11, false},
        {"tube mismatch at the right edge, 1200 px", 1200, 11, false},
        {"tube mismatch dragged, 2600 px", 2600, 11, true},
        {"reverb near the top, 600 px", 600, 8, false},
        {"preamp 1 volume, 1200 px", 1200, 0, true},
        {"reverb tank, 600 px", 600, 12, false},
    };
    for (const Row& row : rows) {
        Editor plain, hovered;
        // Distortion off makes the tube mismatch hint its longest.
        plain.params[P_DISTORTION] = hovered.params[P_DISTORTION] = 0;
        plain.params[P_SIGNAL_TAP] = hovered.params[P_SIGNAL_TAP] = 0;
        if (row.dragged) hovered.gui.dragKnob = row.knob;
        else hovered.gui.hoverKnob = row.knob, hovered.gui.hoverActive = true;
        // The plain frame shows the focus ring too, so only the label differs.
        plain.gui.hoverKnob = row.knob;
        Frame a(plain.frame(row.width)), b(hovered.frame(row.width));
        const Box box = hoverLabel(a.s, b.s);
        ASSERT_FALSE(box.empty()) << row.label << ": no label";
        EXPECT_GT(box.x1 - box.x0, 40) << row.label;
        EXPECT_GE(box.x0, 2) << row.label << ": clipped on the left";
        EXPECT_GE(box.y0, 2) << row.label << ": clipped at the top";
        EXPECT_LE(box.x1, cairo_image_surface_get_width(b.s) - 3) << row.label << ": clipped on the right";
        EXPECT_LE(box.y1, cairo_image_surface_get_height(b.s) - 3) << row.label << ": clipped at the bottom";
    }
}

TEST(PanelDraw, NoHoverLabelWithoutAKnobInHand) {
    Editor plain, idle;
    idle.gui.hoverKnob = 4;  // over a knob but the pointer has left (hover inactive)
    plain.gui.hoverKnob = 4;
    Frame a(plain.frame(1200)), b(idle.frame(1200));
    EXPECT_TRUE(hoverLabel(a.s, b.s).empty());
}

}  // namespace
