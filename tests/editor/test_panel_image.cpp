// The panel picture the editor embeds: its JPEG container, its decode into
// a cairo surface, what the picture shows where the editor draws over it,
// and that the picture program still draws the committed picture.
#include "editor/panel_image.h"
#include "resources/panel_jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Size of the picture in pixels. The JPEG header, the decoded surface and the regenerated picture
// must all match it, and the positions below are given in these pixels.
constexpr int PANEL_W = 2430;
constexpr int PANEL_H = 358;
constexpr double PI = 3.14159265358979323846;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
// Wraps a cairo surface so that cairo_surface_destroy runs when the wrapper goes out of scope,
// including when an ASSERT returns early from a test.
Surface own(cairo_surface_t* s) { return Surface(s, &cairo_surface_destroy); }

// Holds channel values from 0 to 255. luma weights them with the BT.601 coefficients, so a pure
// white pixel scores 255 and a black one 0.
struct Rgb {
    int r, g, b;
    double luma() const { return 0.299 * r + 0.587 * g + 0.114 * b; }
};

// Reads one pixel of an RGB24 surface. x and y are truncated to whole pixels and are not
// range-checked, so callers keep them on the surface. Each pixel is a native 32-bit word laid out
// as xRRGGBB.
Rgb pixel(cairo_surface_t* s, double x, double y) {
    const unsigned char* row = cairo_image_surface_get_data(s) + int(y) * cairo_image_surface_get_stride(s);
    const uint32_t p = reinterpret_cast<const uint32_t*>(row)[int(x)];
    return {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
}

// Averages luma over 72 points spaced 5 degrees apart on a circle round (cx, cy). One glint does
// less to this than to a single pixel.
double meanLuma(cairo_surface_t* s, double cx, double cy, double radius) {
    double sum = 0.0;
    for (int i = 0; i < 72; ++i)
        sum += pixel(s, cx + radius * std::cos(i * PI / 36), cy + radius * std::sin(i * PI / 36)).luma();
    return sum / 72;
}

// Takes the brightest luma in the pixels from int(x0) up to, but not including, int(x0 + w), with
// the same rule for y. For example, x0 1101 and w 87 covers columns 1101 to 1187.
double maxLuma(cairo_surface_t* s, double x0, double y0, double w, double h) {
    double m = 0.0;
    for (int y = int(y0); y < int(y0 + h); ++y)
        for (int x = int(x0); x < int(x0 + w); ++x) m = std::max(m, pixel(s, x, y).luma());
    return m;
}

// The JPEG's frame header: the SOF marker that opens it and the frame size.
struct Frame {
    // Every field stays 0 when no frame header is found, so a failed parse fails each field check
    // in the test.
    int marker = 0, precision = 0, height = 0, width = 0, components = 0;
};

// Walks the marker segments after SOI and decodes the first start-of-frame header found. It stops
// early if a byte where a marker should start is not 0xFF.
Frame firstFrame(const unsigned char* b, size_t n) {
    Frame f;
    // Anything that does not open with the SOI marker FF D8 yields the empty Frame.
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return f;
    for (size_t i = 2; i + 4 <= n && b[i] == 0xFF;) {
        const int marker = b[i + 1];
        // The segment length is big-endian and counts its own two bytes but not the two marker
        // bytes, so the next marker starts at i + 2 + length.
        const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        // C4, C8 and CC lie in the C0 to CF range but are not frame headers. The JPEG standard
        // uses them for Huffman tables, a reserved code and arithmetic-coding conditioning.
        const bool isSof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The SOF body holds precision (1 byte), height (2), width (2) and component count (1)
        // after the length. It must reach i + 10 before these are read.
        if (isSof && i + 10 <= n) {
            f = {marker, b[i + 4], b[i + 5] << 8 | b[i + 6], b[i + 7] << 8 | b[i + 8], b[i + 9]};
            return f;
        }
        i += 2 + length;
    }
    return f;
}

TEST(PanelJpeg, EmbeddedBytesAreAProgressiveThreeComponentJpegOfThePanelSize) {
    ASSERT_GT(vexgui::PANEL_JPEG_SIZE, 1000u);
    const Frame f = firstFrame(vexgui::PANEL_JPEG, vexgui::PANEL_JPEG_SIZE);
    EXPECT_EQ(f.marker, 0xC2) << "SOF2 opens a progressive DCT frame";
    EXPECT_EQ(f.precision, 8);
    EXPECT_EQ(f.width, PANEL_W);
    EXPECT_EQ(f.height, PANEL_H);
    EXPECT_EQ(f.components, 3);
    // The data must end with the EOI marker, which shows the embedded array was not cut short.
    EXPECT_EQ(vexgui::PANEL_JPEG[vexgui::PANEL_JPEG_SIZE - 2], 0xFF);
    EXPECT_EQ(vexgui::PANEL_JPEG[vexgui::PANEL_JPEG_SIZE - 1], 0xD9) << "ends with EOI";
}

// cairo leaves the top byte of RGB24 pixels unused. This test requires the decoder to write 0xFF
// there for each pixel anyway.
TEST(PanelDecode, GivesAnOpaqueRgb24SurfaceOfThePanelSize) {
    Surface s = own(vexgui::decodePanel());
    ASSERT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_format(s.get()), CAIRO_FORMAT_RGB24);
    ASSERT_EQ(cairo_image_surface_get_width(s.get()), PANEL_W);
    ASSERT_EQ(cairo_image_surface_get_height(s.get()), PANEL_H);
    const unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    int unset = 0;
    for (int y = 0; y < PANEL_H; ++y)
        for (int x = 0; x < PANEL_W; ++x)
            unset += (reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 24) != 0xFF;
    EXPECT_EQ(unset, 0) << "every pixel word is 0xFFRRGGBB";
}

// Where the editor draws over the picture, the picture must show the part
// the drawing belongs to.
struct Place {
    const char* what;
    double x, y;
};

// Decodes the picture once for the whole suite. Each test reads the same surface, so none may draw
// on it.
class PanelPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { panel = vexgui::decodePanel(); }
    static void TearDownTestSuite() { cairo_surface_destroy(panel); }
    static cairo_surface_t* panel;
};
cairo_surface_t* PanelPicture::panel = nullptr;

TEST_F(PanelPicture, JacksAreDarkHolesInBrightMetal) {
    const Place jacks[] = {{"HIGH jack", 116, 218}, {"LOW jack", 272, 218}};
    for (const Place& j : jacks) {
        SCOPED_TRACE(j.what);
        EXPECT_LT(pixel(panel, j.x, j.y).luma(), 30.0) << "the hole";
        EXPECT_GT(meanLuma(panel, j.x, j.y, 19.0), 90.0) << "the nut around it";
        EXPECT_LT(meanLuma(panel, j.x, j.y, 60.0), 45.0) << "the plate outside the editor's jack ring";
    }
}

// The knobs from the panel layout: scale centre and radius, pointer centre,
// cap radius (0 for a plain knob).
struct KnobPlace {
    const char* what;
    double x, y, r, x2, y2, cap;
};
const KnobPlace KNOBS[] = {
    {"PREAMP 1 VOLUME", 434.8, 166.1, 65.5, 417.1, 156.1, 0},
    {"PREAMP 2 VOLUME", 613.7, 167.1, 65.1, 602.2, 156.8, 0},
    {"PREAMP 1 LEVEL", 790.7, 167.6, 64.6, 785.3, 157.2, 0},
    {"MASTER VOLUME", 967.6, 168.3, 64.4, 973.4, 161.0, 24.5},
    {"TREBLE", 1145.3, 168.6, 64.5, 1152.1, 157.9, 0},
    {"MIDDLE", 1321.3, 168.6, 64.1, 1334.2, 157.7, 0},
    {"BASS", 1495.9, 169.1, 64.1, 1514.9, 158.0, 0},
    {"PRESENCE", 1666.9, 167.0, 63.3, 1686.0, 161.4, 23.8},
    {"REVERB", 1839.8, 168.3, 63.5, 1870.6, 156.9, 0},
};

TEST_F(PanelPicture, KnobsStandOnTheScaleCentresWithChromeSkirtsAndDarkTops) {
    // Sets a reference brightness for bare plate from a ring in a part of the panel the knob
    // checks below compare against.
    const double plate = meanLuma(panel, 1212, 250, 30.0);
    for (const KnobPlace& k : KNOBS) {
        SCOPED_TRACE(k.what);
        // Under the pointer: black bakelite for a plain knob (the cream
        // pointer reads against it), bright metal for a cap.
        if (k.cap > 0) {
            EXPECT_GT(pixel(panel, k.x2, k.y2).luma(), plate + 60.0) << "the metal cap";
            EXPECT_LT(meanLuma(panel, k.x2, k.y2, k.cap + 9.0), plate + 25.0) << "black under the pointer";
        } else {
            EXPECT_LT(meanLuma(panel, k.x2, k.y2, 15.0), plate + 25.0) << "black top";
        }
        // Samples radii 32 to 46 in steps of 2 (8 circles of 72 points). At least one point must
        // be a chrome highlight, wherever the skirt's shine falls.
        double brightest = 0.0;
        for (double radius = 32; radius <= 46; radius += 2)
            for (int i = 0; i < 72; ++i)
                brightest = std::max(brightest, pixel(panel, k.x + radius * std::cos(i * PI / 36),
                                                      k.y + radius * std::sin(i * PI / 36)).luma());
        EXPECT_GT(brightest, 170.0) << "a chrome highlight on the skirt";
        // The scale's band (where the editor prints the scale) and beyond
        // stay plate on the side the knob leans away from.
        const double ax = k.x - k.x2, ay = k.y - k.y2, a = std::hypot(ax, ay);
        // Steps 0.95 of the scale radius from the scale centre, pointing away from the pointer
        // centre. For TREBLE the direction is (-6.8, 10.7) over 12.68, so the sample lands near
        // (1112.4, 220.3).
        EXPECT_LT(pixel(panel, k.x + 0.95 * k.r * ax / a, k.y + 0.95 * k.r * ay / a).luma(), plate + 25.0);
    }
}

TEST_F(PanelPicture, LampAndPowerRockerAreRedAndTheStandbyRockerIsNot) {
    // Beside the jewel's highlight.
    const Rgb lamp = pixel(panel, 313.8 + 4.0, 62.9 + 4.0);
    // The red channel must exceed three times the green, so a warm grey or orange does not pass.
    EXPECT_GT(lamp.r, 3 * lamp.g) << "the red jewel of the channel lamp";
    const Rgb power = pixel(panel, 2162.5, 190.0);
    EXPECT_GT(power.r, 3 * power.g) << "the power rocker";
    EXPECT_GT(power.r, 60);
    const Rgb standby = pixel(panel, 2013.0, 190.0);
    // Black shows as red and green nearly equal. A red rocker here would break that balance.
    EXPECT_LT(std::abs(standby.r - standby.g), 12) << "the standby rocker is black";
}

// The editor prints every legend itself: the picture leaves their boxes as
// bare plate (no text, no part).
TEST_F(PanelPicture, LegendBoxesAreBarePlate) {
    struct Box {
        const char* what;
        double x, y, w, h;
    };
    const Box legends[] = {
        {"PULL BOOST t", 1101, 48, 87, 13},  {"PULL BOOST m", 1278, 47, 88, 14},
        {"PULL BOOST b", 1455, 48, 86, 13},  {"INPUTS", 142, 64, 61, 14},
        {"PREAMP 1 VOLUME", 354, 64, 153, 16}, {"PREAMP 2 VOLUME", 534, 64, 154, 16},
        {"PREAMP 1 LEVEL", 722, 65, 137, 16}, {"MASTER VOLUME", 897, 66, 139, 16},
        {"TREBLE", 1112, 66, 65, 15},         {"MIDDLE", 1291, 66, 63, 15},
        {"BASS", 1477, 66, 43, 15},           {"PRESENCE", 1628, 66, 85, 15},
        {"REVERB", 1811, 67, 65, 15},         {"STANDBY", 1966, 67, 72, 15},
        {"POWER", 2120, 68, 60, 14},          {"SENSITIVITY", 122, 102, 106, 15},
        {"HIGH", 78, 154, 43, 15},            {"LOW", 235, 154, 36, 15},
        {"MADE IN ENGLAND", 117, 291, 134, 13}, {"PULL ON", 401, 46, 57, 12},
    };
    // Luma under 60 anywhere in the box means no printed text and no bright part lies inside it.
    for (const Box& b : legends) {
        SCOPED_TRACE(b.what);
        EXPECT_LT(maxLuma(panel, b.x, b.y, b.w, b.h), 60.0);
    }
}

struct BadBytes {
    const char* what;
    std::vector<unsigned char> bytes;
};

// Returns the first n bytes of the embedded JPEG, for inputs that are valid up to a cut.
std::vector<unsigned char> panelPrefix(size_t n) { return {vexgui::PANEL_JPEG, vexgui::PANEL_JPEG + n}; }

TEST(PanelDecode, BytesThatDoNotDecodeGiveAnEmptySurface) {
    std::vector<unsigned char> noise(4096);
    // A linear congruential generator with a fixed seed keeps its top byte. The noise is the same
    // on every run, so a failure can be reproduced.
    uint32_t state = 12345;
    for (auto& b : noise) b = (state = state * 1664525u + 1013904223u) >> 24;
    std::vector<unsigned char> wrongMarker = panelPrefix(vexgui::PANEL_JPEG_SIZE);
    // Breaks the SOI marker by changing its second byte while leaving the rest of the file intact.
    wrongMarker[1] = 0xD9;
    const BadBytes cases[] = {
        {"nothing", {}},
        {"noise", noise},
        {"start of image only", panelPrefix(2)},
        {"cut inside the headers", panelPrefix(200)},
        {"cut in the middle of the scans", panelPrefix(vexgui::PANEL_JPEG_SIZE / 2)},
        {"no start-of-image marker", wrongMarker},
        {"a PNG signature", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}},
    };
    for (const BadBytes& c : cases) {
        SCOPED_TRACE(c.what);
        Surface s = own(vexgui::decodeJpeg(c.bytes.data(), c.bytes.size()));
        // A failed decode is expected to return a 0 by 0 surface with a success status, never a
        // null pointer. Callers can then draw it without a null check.
        ASSERT_NE(s.get(), nullptr);
        EXPECT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(s.get()), 0);
        EXPECT_EQ(cairo_image_surface_get_height(s.get()), 0);
    }
    // A null pointer with a nonzero length must also give the empty surface.
    Surface none = own(vexgui::decodeJpeg(nullptr, 100));
    EXPECT_EQ(cairo_image_surface_get_width(none.get()), 0);
}

#ifdef VEX_PANEL_ART
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The committed picture is what the picture program draws today (within
// what a different JPEG coder could change).
TEST(PanelArt, RegeneratesTheCommittedPicture) {
    // mkdtemp replaces the XXXXXX in place and creates a fresh directory, so parallel runs do not
    // share the output file.
    char dir[] = "/tmp/vex-panel-art-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/panel.jpg";
    // Runs the picture program with the output path as its argument, each quoted for the shell. A
    // nonzero exit status fails the test before any decoding.
    ASSERT_EQ(std::system((std::string("'") + VEX_PANEL_ART + "' '" + out + "'").c_str()), 0);
    const std::vector<unsigned char> bytes = readFile(out);
    // The file and directory are removed before any later ASSERT can return, so no failure leaves
    // them behind.
    std::remove(out.c_str());
    rmdir(dir);
    Surface fresh = own(vexgui::decodeJpeg(bytes.data(), bytes.size()));
    Surface committed = own(vexgui::decodePanel());
    ASSERT_EQ(cairo_image_surface_get_width(fresh.get()), PANEL_W);
    ASSERT_EQ(cairo_image_surface_get_height(fresh.get()), PANEL_H);
    // Per pixel, the largest difference over the three channels is taken. The mean of these bounds
    // overall drift, and the maximum bounds any single pixel.
    double sum = 0.0;
    int worst = 0;
    for (int y = 0; y < PANEL_H; ++y) {
        for (int x = 0; x < PANEL_W; ++x) {
            const Rgb a = pixel(fresh.get(), x, y), b = pixel(committed.get(), x, y);
            const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            sum += d;
            worst = std::max(worst, d);
        }
    }
    // A mean below 0.5 means most pixels match exactly or are off by one.
    EXPECT_LT(sum / (PANEL_W * PANEL_H), 0.5);
    EXPECT_LE(worst, 24);
}
#endif

}  // namespace
