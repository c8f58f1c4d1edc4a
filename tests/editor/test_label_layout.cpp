// The texts of the lower panel fit at every window width a host may choose:
// drawn by Gui::drawTo at 600, 1200 and 2600 pixels with the longest texts
// each control can show, every text is whole on the surface (no later paint
// covers part of it), no text's box comes within 4 units (2 pixels at 600 wide) of another's, and
// the top row between the version text and the status line stays free for
// the preset control. The boxes are the ones the drawing reports; the
// pixels show that they hold all of each text's ink and that every edge of
// each box is inked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "clap/vex_params.h"
#include "editor/draw_primitives.h"
#include "editor/gui.h"
#include "editor/panel_layout.h"
#include "tests/editor/pixels.h"

namespace {

using qvw::TextBox;

const double DEFAULTS[N_PARAMS] = {0, 0, 5.5, 5.5, 5.5, 8, 1.5, 8, 8, 1, 1, 1, 1, 1, 0, 0,
                             1, 100, 1, 1.5, 3, 3, 3, 0, 1, 0, 8, 0, 0, 5, 0};

// The longest status line the plug-in writes.
const char* const LONGEST_STATUS =
    "CPU 100 % of one core \u00b7 2x oversampling eco \u00b7 192000 Hz \u00b7 stereo \u00b7 idle (silent input)";

// Gap every two texts keep, in lower-panel units (2 pixels at 600 wide,
// 4 at 1200, 8.7 at 2600).
constexpr double MIN_GAP = 4.0;
// How far the ink may stray from a text's reported box, in window pixels:
// hinting snaps the glyphs to the pixel grid after the box is measured.
constexpr double SNAP = 2.0;

struct Setting {
    const char* label;
    std::vector<std::pair<int, double>> values;
    double peakDb;
};

// Between them, every variant of each text: captions, values at their
// widest, the input-reference line's three forms, the speaker's plot title.
const Setting SETTINGS[] = {
    {"defaults", {}, -999},
    {"widest values, speaker",
     {{P_INST_LEVEL, 5000}, {P_OUTPUT_LEVEL, -36}, {P_MISMATCH, 10}, {P_SPEAKER, 1}, {P_REVERB, 10}},
     -12.3},
    {"eco, preamp tap, taper 10 %",
     {{P_ECO, 1}, {P_SIGNAL_TAP, 0}, {P_TAPER, 1}, {P_INST_LEVEL, 1}, {P_OUTPUT_LEVEL, 24}, {P_INPUT_REF, 1}},
     -999},
    {"distortion off, low jack, linear taper",
     {{P_DISTORTION, 0}, {P_INPUT_JACK, 1}, {P_TAPER, 2}, {P_BASS_MOD, 0}, {P_REVERB_NONLIN, 0}},
     -100.5},
};

struct Drawn {
    std::vector<TextBox> boxes;  // the lower panel's
    cairo_surface_t* shown = nullptr;
    cairo_surface_t* hidden = nullptr;
    double panelTop = 0;  // window y of the lower panel
    double unit = 0;      // window pixels per lower-panel unit
    ~Drawn() {
        cairo_surface_destroy(shown);
        cairo_surface_destroy(hidden);
    }
};

cairo_surface_t* drawFrame(vexgui::Gui& gui, qvw::TextLog& log) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gui.width, gui.height);
    cairo_t* cr = cairo_create(s);
    qvw::attachTextLog(cr, &log);
    gui.drawTo(cr);
    cairo_destroy(cr);
    return s;
}

// The frame twice: with its texts and without them.
void draw(const Setting& setting, int width, Drawn& d) {
    double params[N_PARAMS];
    std::copy(std::begin(DEFAULTS), std::end(DEFAULTS), params);
    for (const auto& [id, value] : setting.values) params[id] = value;
    vexgui::Gui gui;
    gui.getParam = [&params](int i) { return params[i]; };
    gui.statusLine = [] { return std::string(LONGEST_STATUS); };
    gui.panelImage = pixtest::filledSurface(2430, 358, 0x202022);
    gui.peakDb = setting.peakDb;
    gui.width = width;
    gui.height = static_cast<int>(std::lround(width * vexgui::HEIGHT_PER_WIDTH));
    qvw::TextLog log, silent;
    silent.hideText = true;
    d.shown = drawFrame(gui, log);
    d.hidden = drawFrame(gui, silent);
    d.unit = width / vexgui::LOWER_W;
    d.panelTop = vexgui::PHOTO_H * width / vexgui::PHOTO_W;
    for (const TextBox& b : log.boxes)
        if (b.y0 >= d.panelTop) d.boxes.push_back(b);
}

bool inked(const Drawn& d, int x, int y) {
    return pixtest::at(d.shown, x, y) != pixtest::at(d.hidden, x, y);
}

// Inked pixels in the window rectangle [x0, x1] × [y0, y1] (whole pixels
// touched, clipped to the surface).
bool anyInk(const Drawn& d, double x0, double y0, double x1, double y1) {
    const int w = cairo_image_surface_get_width(d.shown), h = cairo_image_surface_get_height(d.shown);
    for (int y = std::max(0, int(std::floor(y0))); y <= std::min(h - 1, int(std::ceil(y1))); ++y)
        for (int x = std::max(0, int(std::floor(x0))); x <= std::min(w - 1, int(std::ceil(x1))); ++x)
            if (inked(d, x, y)) return true;
    return false;
}

double gapBetween(const TextBox& a, const TextBox& b) {
    return std::max(std::max(b.x0 - a.x1, a.x0 - b.x1), std::max(b.y0 - a.y1, a.y0 - b.y1));
}

std::string describe(const TextBox& b) {
    char text[160];
    std::snprintf(text, sizeof text, "\"%s\" (%.1f, %.1f)-(%.1f, %.1f)", b.text.c_str(), b.x0, b.y0, b.x1, b.y1);
    return text;
}

class LabelLayout : public testing::TestWithParam<int> {};

TEST_P(LabelLayout, TextsAreWholeAndApart) {
    const int width = GetParam();
    for (const Setting& setting : SETTINGS) {
        SCOPED_TRACE(setting.label);
        Drawn d;
        draw(setting, width, d);
        ASSERT_GT(d.boxes.size(), 40u);
        // Each box is inked along all four edges: the whole text is there.
        for (const TextBox& b : d.boxes) {
            EXPECT_TRUE(anyInk(d, b.x0, b.y0 - SNAP, b.x1, b.y0 + SNAP)) << "top cut: " << describe(b);
            EXPECT_TRUE(anyInk(d, b.x0, b.y1 - SNAP, b.x1, b.y1 + SNAP)) << "foot cut: " << describe(b);
            EXPECT_TRUE(anyInk(d, b.x0 - SNAP, b.y0, b.x0 + SNAP, b.y1)) << "left cut: " << describe(b);
            EXPECT_TRUE(anyInk(d, b.x1 - SNAP, b.y0, b.x1 + SNAP, b.y1)) << "right cut: " << describe(b);
        }
        // And holds all of it: no ink of the lower panel outside every box.
        const int w = cairo_image_surface_get_width(d.shown), h = cairo_image_surface_get_height(d.shown);
        int stray = 0;
        for (int y = int(std::ceil(d.panelTop)); y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!inked(d, x, y)) continue;
                const bool held = std::any_of(d.boxes.begin(), d.boxes.end(), [&](const TextBox& b) {
                    return x + 1 >= b.x0 - SNAP && x <= b.x1 + SNAP && y + 1 >= b.y0 - SNAP && y <= b.y1 + SNAP;
                });
                stray += held ? 0 : 1;
            }
        EXPECT_EQ(stray, 0);
        for (size_t i = 0; i < d.boxes.size(); ++i)
            for (size_t j = i + 1; j < d.boxes.size(); ++j)
                EXPECT_GE(gapBetween(d.boxes[i], d.boxes[j]), MIN_GAP * d.unit)
                    << describe(d.boxes[i]) << " and " << describe(d.boxes[j]);
        const TextBox room{"preset room", vexgui::PRESET_ROOM_X * d.unit,
                           d.panelTop + vexgui::PRESET_ROOM_Y * d.unit,
                           (vexgui::PRESET_ROOM_X + vexgui::PRESET_ROOM_W) * d.unit,
                           d.panelTop + (vexgui::PRESET_ROOM_Y + vexgui::PRESET_ROOM_H) * d.unit};
        for (const TextBox& b : d.boxes) EXPECT_GE(gapBetween(b, room), MIN_GAP * d.unit) << describe(b);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, LabelLayout, testing::Values(600, 1200, 2600));

}  // namespace
