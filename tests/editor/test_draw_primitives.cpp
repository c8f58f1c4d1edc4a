// The drawing primitives, checked on the pixels they leave on a plain
// surface.

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>

#include "editor/draw_primitives.h"
#include "tests/editor/pixels.h"

namespace {

using pixtest::Rgb;

constexpr uint32_t BLACK = 0x000000;

// Owns a black surface of the given size and a cairo context on it, and releases both when the
// test's scope ends.
struct Canvas {
    cairo_surface_t* surface;
    cairo_t* cr;
    Canvas(int w, int h) : surface(pixtest::filledSurface(w, h, BLACK)), cr(cairo_create(surface)) {}
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
};

// Columns holding any ink, first and last.
struct InkSpan {
    // -1 in both fields means no column held ink.
    int first = -1, last = -1;
};

InkSpan inkColumns(Canvas& c) {
    InkSpan span;
    for (int x = 0; x < c.width(); ++x)
        if (pixtest::brightest(c.surface, x, 0, x + 1, c.height()) > 40) {
            if (span.first < 0) span.first = x;
            // last moves on at every inked column, so after the loop it is the rightmost one.
            span.last = x;
        }
    return span;
}

TEST(Text, AlignmentPlacesTheInkAtX) {
    struct Row {
        const char* label;
        int align;
    };
    const Row rows[] = {{"left: ink starts at x", 0}, {"centred on x", 1}, {"right: ink ends at x", 2}};
    const double x = 100;
    for (const Row& row : rows) {
        Canvas c(200, 40);
        qvw::rgb(c.cr, 0xffffff, 1);
        qvw::text(c.cr, "H8H", x, 30, 20, true, row.align);
        const InkSpan ink = inkColumns(c);
        ASSERT_GE(ink.first, 0) << row.label;
        // Column x covers [x, x+1), so the right edge of the ink is last + 1 and the centre is the
        // middle of [first, last + 1); ink in columns 90 to 109 gives (90 + 110) / 2 = 100.
        const double edge = row.align == 0 ? ink.first : row.align == 2 ? ink.last + 1 : (ink.first + ink.last + 1) / 2.0;
        EXPECT_NEAR(edge, x, 1.0) << row.label;
    }
}

TEST(Text, RightAlignedEmptyStringDrawsNothing) {
    Canvas c(120, 40);
    qvw::rgb(c.cr, 0xffffff, 1);
    qvw::text(c.cr, "", 60, 30, 14, false, 2);
    EXPECT_EQ(pixtest::brightest(c.surface, 0, 0, c.width(), c.height()), 0);
}

TEST(Text, LeavesNoCurrentPointForTheNextPath) {
    Canvas c(120, 40);
    qvw::rgb(c.cr, 0xffffff, 1);
    qvw::text(c.cr, "ab", 10, 30, 14, false, 0);
    // A current point left behind would make a following cairo_line_to draw from where the text
    // ended.
    EXPECT_FALSE(cairo_has_current_point(c.cr));
}

TEST(RoundedRectangle, FillsInsideAndLeavesTheCornersRound) {
    Canvas c(100, 100);
    qvw::rrect(c.cr, 10, 10, 80, 60, 20);
    qvw::rgb(c.cr, 0xffffff, 1);
    cairo_fill(c.cr);
    EXPECT_EQ(pixtest::at(c.surface, 50, 40), pixtest::packed(0xffffff));
    // (11, 11) is one pixel in from the bounding corner, where a rounded corner leaves the black
    // background showing.
    EXPECT_EQ(pixtest::at(c.surface, 11, 11), pixtest::packed(BLACK)) << "corner outside the arc";
    EXPECT_EQ(pixtest::at(c.surface, 50, 11), pixtest::packed(0xffffff)) << "straight top edge";
    EXPECT_EQ(pixtest::at(c.surface, 50, 75), pixtest::packed(BLACK)) << "below the rectangle";
}

// The lever's ball is the brightest thing on the plate; the plate itself is
// dark. Which end the ball is at tells where the lever points.
int ballBrightness(Canvas& c, double x, double tipY) {
    // A 6 by 6 pixel box around the point, clipped at the surface edges by brightest.
    return pixtest::brightest(c.surface, int(x) - 3, int(tipY) - 3, int(x) + 3, int(tipY) + 3);
}

TEST(Toggle, LeverDotAndLabelFollowThePosition) {
    static const char* const OPTIONS[2] = {"ON", "OFF"};
    const Rgb amber = pixtest::packed(0xffd98a), grey = pixtest::packed(0x50535a);
    for (int pos = 0; pos < 2; ++pos) {
        SCOPED_TRACE(pos == 0 ? "two positions, top" : "two positions, bottom");
        Canvas c(160, 160);
        qvw::toggle(c.cr, 50, 0, pos, 2, "TITLE", OPTIONS, "caption", false);
        // y 57 and y 119 are where the ball sits with the lever up and with it down.
        const int up = ballBrightness(c, 50, 57), down = ballBrightness(c, 50, 119);
        if (pos == 0) EXPECT_GT(up, down + 60);
        else EXPECT_GT(down, up + 60);
        EXPECT_EQ(pixtest::at(c.surface, 63, 61), pos == 0 ? amber : grey) << "upper dot";
        EXPECT_EQ(pixtest::at(c.surface, 63, 115), pos == 1 ? amber : grey) << "lower dot";
        // Option labels start at x + 24 with baselines 66 and 120: the current
        // one is amber (full red), the other grey (at most 154).
        const int topLabel = pixtest::brightest(c.surface, 74, 54, 120, 67);
        const int bottomLabel = pixtest::brightest(c.surface, 74, 108, 120, 121);
        // Amber 0xffd98a has a full red channel, so the current label's brightest value is exactly
        // 0xff.
        EXPECT_EQ(pos == 0 ? topLabel : bottomLabel, 0xff) << "current label";
        EXPECT_LE(pos == 0 ? bottomLabel : topLabel, 0x9a) << "other label";
    }
}

TEST(Toggle, MiddleOfThreePointsAtTheViewer) {
    static const char* const OPTIONS[3] = {"A", "B", "C"};
    Canvas c(160, 160);
    qvw::toggle(c.cr, 50, 0, 1, 3, "", OPTIONS, "", false);
    // y 88 lies between the up (57) and down (119) ball positions, where a lever pointing at the
    // viewer shows its ball.
    EXPECT_GT(ballBrightness(c, 50, 88), 200) << "lever ball over the nut";
    EXPECT_LT(ballBrightness(c, 50, 57), 120) << "no lever up";
    EXPECT_LT(ballBrightness(c, 50, 119), 120) << "no lever down";
    EXPECT_EQ(pixtest::at(c.surface, 63, 88), pixtest::packed(0xffd98a)) << "middle dot";
}

TEST(Toggle, DisabledGreysTheTextsButKeepsLeverAndDot) {
    static const char* const OPTIONS[2] = {"ON", "OFF"};
    Canvas lit(160, 160), off(160, 160);
    qvw::toggle(lit.cr, 50, 0, 1, 2, "TITLE", OPTIONS, "caption", false);
    qvw::toggle(off.cr, 50, 0, 1, 2, "TITLE", OPTIONS, "caption", true);
    // Title above the plate, caption below it.
    EXPECT_GT(pixtest::brightest(lit.surface, 0, 26, 160, 44), 0xd0);
    EXPECT_LE(pixtest::brightest(off.surface, 0, 26, 160, 44), 0x6a);
    EXPECT_GT(pixtest::brightest(lit.surface, 0, 133, 160, 148), 0x90);
    EXPECT_LE(pixtest::brightest(off.surface, 0, 133, 160, 148), 0x5a);
    // Disabling keeps the position marker: the dot for position 1 is still amber and the ball
    // still sits at the lower end.
    EXPECT_EQ(pixtest::at(off.surface, 63, 115), pixtest::packed(0xffd98a)) << "dot of the position";
    EXPECT_GT(ballBrightness(off, 50, 119), 200) << "lever still drawn";
}

// A decimal-comma locale: the one the shell tests generate, else one the
// machine has installed; null when there is none.
locale_t commaLocale() {
    // LOCPATH is set only around this one newlocale call, so later locale lookups in the process
    // are not pointed at the test directory.
    setenv("LOCPATH", VEX_TEST_LOCPATH, 1);
    locale_t loc = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    unsetenv("LOCPATH");
    // Installed names are tried in turn, and the search stops at the first one that loads.
    for (const char* name : {"de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (loc) break;
        loc = newlocale(LC_ALL_MASK, name, locale_t(0));
    }
    return loc;
}

// Hosts may run in a decimal-comma locale; the panel's numbers keep their point.
TEST(Format, NumbersUseADecimalPointInAnyLocale) {
    const locale_t comma = commaLocale();
    if (!comma) GTEST_SKIP() << "no decimal-comma locale on this machine";
    // uselocale changes the locale of this thread only. The old one is restored before any
    // assertion, so a failing ASSERT cannot leave the comma locale in place for later tests.
    const locale_t old = uselocale(comma);
    char native[16];
    // This line is formatted by the C library under the comma locale, as the baseline that the
    // panel's own formatting must differ from.
    std::snprintf(native, sizeof native, "%.1f", 1.5);
    const std::string ours = qvw::cformat("%.1f|%+.1f dB|%.4g", 1.5, -20.75, 0.125);
    uselocale(old);
    // The locale is freed only after the thread has switched back, so it is never freed while in
    // use.
    freelocale(comma);
    ASSERT_STREQ(native, "1,5") << "the locale does not use a decimal comma";
    EXPECT_EQ(ours, "1.5|-20.8 dB|0.125");
}

}  // namespace
