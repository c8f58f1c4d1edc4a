// vex-panel-art: draws the amplifier's front panel and writes it as the
// progressive JPEG the editor embeds (resources/panel.jpg).
//
// The picture imitates a photograph taken from slightly below the middle of
// the panel: everything standing off the plate leans away from that point,
// so a knob's top sits up and outward from its base. The knob tops are
// centred where the editor rotates its pointers and the bases where it
// prints the scales. The editor prints every legend and scale itself, so the
// picture carries no text. Noise comes from a fixed seed: regenerating gives
// the same file.
//
//   vex-panel-art OUT.jpg [--png PREVIEW.png]
#include <cairo/cairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "editor/draw_primitives.h"

namespace {

constexpr int W = 2430;
constexpr int H = 358;
constexpr double PI = 3.14159265358979323846;
constexpr int JPEG_QUALITY = 88;

struct Pt {
    double x, y;
};
Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
Pt operator*(double s, Pt a) { return {s * a.x, s * a.y}; }
Pt dir(double a) { return {std::cos(a), std::sin(a)}; }
double dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y; }

struct Rgb {
    double r, g, b;
};
Rgb grey(double v, double tint = 0.0) { return {v * (1.0 - tint), v * (1.0 - 0.5 * tint), v}; }

// Light falls from the upper left; shadows fall down and to the right.
const Pt LIGHT = {-0.52, -0.854};
const Pt SHADOW_OFFSET = {5.0, 9.0};

// The camera looks at this point of the plate; a point at the height of a
// knob's top appears displaced from its base by LEAN times its distance from
// here (read off the knob centres of the panel layout).
const Pt CAMERA = {950.0, 457.0};
constexpr double LEAN = 0.0345;

Pt lifted(Pt base, double heightOfKnob) { return base + (LEAN * heightOfKnob) * (base - CAMERA); }
Pt baseUnder(Pt top, double heightOfKnob) { return CAMERA + (1.0 / (1.0 + LEAN * heightOfKnob)) * (top - CAMERA); }

// xorshift64*: small, fast and the same on every machine.
class Rng {
public:
    double uniform() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return double((s_ * 0x2545F4914F6CDD1DULL) >> 11) * (1.0 / 9007199254740992.0);
    }
    double centred() { return 2.0 * uniform() - 1.0; }

private:
    uint64_t s_ = 0x9E3779B97F4A7C15ULL;
};

// ---------------------------------------------------------------- pixels ---

struct Pixels {
    unsigned char* data;
    int stride;
    uint32_t& at(int x, int y) { return *reinterpret_cast<uint32_t*>(data + y * stride + 4 * x); }
};

Pixels pixelsOf(cairo_surface_t* s) {
    cairo_surface_flush(s);
    return {cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s)};
}

int clampByte(double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); }
uint32_t pack(double r, double g, double b) {
    return 0xFF000000u | uint32_t(clampByte(r)) << 16 | uint32_t(clampByte(g)) << 8 | uint32_t(clampByte(b));
}

// Three box passes approximate a Gaussian of the same width.
void boxBlur(std::vector<float>& v, int w, int h, int radius) {
    std::vector<float> line(size_t(std::max(w, h)));
    auto pass = [&](int count, int length, auto index) {
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < length; ++j) line[size_t(j)] = v[index(i, j)];
            double sum = 0.0;
            for (int j = -radius; j <= radius; ++j) sum += line[size_t(std::clamp(j, 0, length - 1))];
            for (int j = 0; j < length; ++j) {
                v[index(i, j)] = float(sum / (2 * radius + 1));
                sum += line[size_t(std::min(j + radius + 1, length - 1))] - line[size_t(std::max(j - radius, 0))];
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(h, w, [w](int y, int x) { return size_t(y) * size_t(w) + size_t(x); });
        pass(w, h, [w](int x, int y) { return size_t(y) * size_t(w) + size_t(x); });
    }
}

// The plate: black anodised aluminium with a fine horizontal brush grain,
// a little lighter towards the top where the light comes from.
void brushedPlate(cairo_surface_t* s, Rng& rng) {
    std::vector<float> grain(size_t(W) * H);
    for (auto& g : grain) g = float(rng.centred());
    std::vector<float> streak = grain;
    for (int y = 0; y < H; ++y) {
        float* row = &streak[size_t(y) * W];
        std::vector<float> copy(row, row + W);
        const int reach = 24;
        double sum = 0.0;
        for (int x = -reach; x <= reach; ++x) sum += copy[size_t(std::clamp(x, 0, W - 1))];
        const double rowTone = 1.6 * rng.centred();
        for (int x = 0; x < W; ++x) {
            row[x] = float(rowTone + 14.0 * sum / (2 * reach + 1));
            sum += copy[size_t(std::min(x + reach + 1, W - 1))] - copy[size_t(std::max(x - reach, 0))];
        }
    }
    Pixels px = pixelsOf(s);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double u = double(x) / W - 0.35, v = double(y) / H - 0.2;
            // Brushed metal stretches the studio lights' reflections across
            // the grain: soft vertical sheens.
            const double sheen = 7.0 * std::exp(-std::pow((u + 0.05) / 0.07, 2.0)) +
                                 4.0 * std::exp(-std::pow((u - 0.42) / 0.05, 2.0));
            const double light = 25.0 - 9.0 * (u * u + 2.2 * v * v) + sheen * (1.0 - 0.6 * v);
            const double t = light + streak[size_t(y) * W + x] + 2.2 * grain[size_t(y) * W + x];
            px.at(x, y) = pack(t * 0.98, t * 0.99, t * 1.04);
        }
    }
    cairo_surface_mark_dirty(s);
}

// What the camera adds: a lens falling off towards the ends and film grain,
// so flat areas do not look drawn.
void cameraLook(cairo_surface_t* s, Rng& rng) {
    Pixels px = pixelsOf(s);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            uint32_t& p = px.at(x, y);
            const double u = (x - 0.5 * W) / (0.5 * W), v = (y - 0.5 * H) / W;
            const double fall = 1.0 - 0.16 * (u * u + v * v);
            const double n = 2.0 * rng.centred();
            p = pack(fall * ((p >> 16) & 255) + n, fall * ((p >> 8) & 255) + n, fall * (p & 255) + n);
        }
    }
    cairo_surface_mark_dirty(s);
}

// ------------------------------------------------------------- shadows ---

// Collects the silhouettes of everything that stands off the plate, blurs
// them and darkens the plate through the result.
class ShadowLayer {
public:
    ShadowLayer() : mask_(cairo_image_surface_create(CAIRO_FORMAT_A8, W, H)), cr_(cairo_create(mask_)) {}
    ~ShadowLayer() {
        cairo_destroy(cr_);
        cairo_surface_destroy(mask_);
    }
    cairo_t* cr() { return cr_; }

    void castOnto(cairo_t* target, int blurRadius, double opacity) {
        cairo_surface_flush(mask_);
        unsigned char* d = cairo_image_surface_get_data(mask_);
        const int stride = cairo_image_surface_get_stride(mask_);
        std::vector<float> v(size_t(W) * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) v[size_t(y) * W + x] = d[y * stride + x];
        boxBlur(v, W, H, blurRadius);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) d[y * stride + x] = (unsigned char)clampByte(v[size_t(y) * W + x]);
        cairo_surface_mark_dirty(mask_);
        cairo_set_source_rgba(target, 0.0, 0.0, 0.0, opacity);
        cairo_mask_surface(target, mask_, 0, 0);
    }

private:
    cairo_surface_t* mask_;
    cairo_t* cr_;
};

void disc(cairo_t* cr, Pt c, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, c.x, c.y, r, 0, 2 * PI);
}

void setRgb(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Fills the quadrilateral p0 p1 p2 p3 with the current source.
void fillQuad(cairo_t* cr, Pt p0, Pt p1, Pt p2, Pt p3) {
    cairo_move_to(cr, p0.x, p0.y);
    cairo_line_to(cr, p1.x, p1.y);
    cairo_line_to(cr, p2.x, p2.y);
    cairo_line_to(cr, p3.x, p3.y);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// ---------------------------------------------------------- solid parts ---

// One ring of a solid of revolution, seen in the panel's perspective: the
// band between the circle (c0, r0) below and (c1, r1) above, cut into thin
// facets shaded by the direction they face and painted back to front.
using Shade = std::function<Rgb(double angle)>;

void band(cairo_t* cr, Pt c0, double r0, Pt c1, double r1, const Shade& lower, const Shade& upper) {
    const int facets = 360;
    const Pt lean = c1 - c0;
    std::vector<int> order(facets);
    for (int i = 0; i < facets; ++i) order[size_t(i)] = i;
    auto facing = [&](int i) { return dot(dir(2 * PI * (i + 0.5) / facets), lean); };
    std::sort(order.begin(), order.end(), [&](int a, int b) { return facing(a) > facing(b); });
    for (int i : order) {
        const double a = 2 * PI * i / facets, b = 2 * PI * (i + 1.6) / facets, m = 2 * PI * (i + 0.5) / facets;
        const Pt p0 = c0 + r0 * dir(a), p1 = c0 + r0 * dir(b), p2 = c1 + r1 * dir(b), p3 = c1 + r1 * dir(a);
        const Pt lo = c0 + r0 * dir(m), hi = c1 + r1 * dir(m);
        cairo_pattern_t* g = cairo_pattern_create_linear(lo.x, lo.y, hi.x, hi.y);
        const Rgb l = lower(m), u = upper(m);
        cairo_pattern_add_color_stop_rgb(g, 0, l.r, l.g, l.b);
        cairo_pattern_add_color_stop_rgb(g, 1, u.r, u.g, u.b);
        cairo_set_source(cr, g);
        fillQuad(cr, p0, p1, p2, p3);
        cairo_pattern_destroy(g);
    }
}

// How brightly a surface facing `angle` (in the picture plane) and tilted
// up by `tilt` (0 = vertical side, 1 = facing the camera) catches the light.
double lambert(double angle, double tilt) { return tilt + (1.0 - tilt) * dot(dir(angle), LIGHT); }

// Polished chrome mirrors a studio: a bright ceiling, a dark floor, a few
// soft bands from the room, and a hot spot towards the lamp.
Rgb chrome(double angle, double tilt) {
    const double d = dot(dir(angle), LIGHT);
    double v = 0.30 + 0.34 * d + 0.18 * std::cos(2 * angle + 0.7) + 0.10 * std::cos(5 * angle + 2.1) + 0.30 * tilt;
    v += 0.5 * std::pow(std::max(0.0, d), 14.0) - 0.15 * std::pow(std::max(0.0, -d), 3.0);
    return grey(std::clamp(v, 0.05, 1.0), 0.06);
}

// Moulded black bakelite with fine knurling on its side.
Rgb bakelite(double angle, double tilt, int ridges) {
    const double ridge = ridges ? 0.5 + 0.5 * std::cos(ridges * angle) : 0.5;
    const double v = 0.05 + 0.08 * std::max(0.0, lambert(angle, tilt)) + 0.05 * ridge +
                     0.30 * std::pow(std::max(0.0, dot(dir(angle), LIGHT)), 20.0) * ridge;
    return grey(v, 0.05);
}

// A flat face seen from the front: a gentle gradient with a bevelled rim.
void flatFace(cairo_t* cr, Pt c, double r, Rgb lit, Rgb dark) {
    cairo_pattern_t* g = cairo_pattern_create_linear(c.x - r * 0.7, c.y - r * 0.7, c.x + r * 0.7, c.y + r * 0.7);
    cairo_pattern_add_color_stop_rgb(g, 0, lit.r, lit.g, lit.b);
    cairo_pattern_add_color_stop_rgb(g, 1, dark.r, dark.g, dark.b);
    cairo_set_source(cr, g);
    disc(cr, c, r);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

void rimLight(cairo_t* cr, Pt c, double r, double width, double strength) {
    cairo_pattern_t* g = cairo_pattern_create_linear(c.x - r, c.y - r, c.x + r, c.y + r);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, strength);
    cairo_pattern_add_color_stop_rgba(g, 0.5, 1, 1, 1, 0.0);
    cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, strength);
    cairo_set_source(cr, g);
    cairo_set_line_width(cr, width);
    cairo_new_path(cr);
    cairo_arc(cr, c.x, c.y, r - width / 2, 0, 2 * PI);
    cairo_stroke(cr);
    cairo_pattern_destroy(g);
}

void specular(cairo_t* cr, Pt c, double r, double strength) {
    const Pt h = c + (0.45 * r) * LIGHT;
    cairo_pattern_t* g = cairo_pattern_create_radial(h.x, h.y, 0, h.x, h.y, 0.8 * r);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, strength);
    cairo_pattern_add_color_stop_rgba(g, 1, 1, 1, 1, 0);
    cairo_set_source(cr, g);
    disc(cr, c, r);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// The rounded edge between a knob's side and its top: it catches the lamp
// on the lit side and the room on the side facing the camera.
void chamfer(cairo_t* cr, Pt c, double r, Pt lean) {
    const Pt away = (1.0 / std::max(1e-9, std::sqrt(dot(lean, lean)))) * lean;
    const int steps = 180;
    cairo_set_line_width(cr, 2.0);
    for (int i = 0; i < steps; ++i) {
        const double a = 2 * PI * i / steps, b = 2 * PI * (i + 1.3) / steps, m = 2 * PI * (i + 0.5) / steps;
        const double lit = std::pow(std::max(0.0, dot(dir(m), LIGHT)), 3.0);
        const double front = std::max(0.0, -dot(dir(m), away));
        cairo_set_source_rgba(cr, 1, 1, 1, 0.06 + 0.45 * lit + 0.12 * front);
        cairo_new_path(cr);
        cairo_arc(cr, c.x, c.y, r - 1.0, a, b);
        cairo_stroke(cr);
    }
}

// Spun aluminium: concentric machining catches the light in a bow tie.
void spunMetal(cairo_t* cr, Pt c, double r) {
    band(cr, c, r, c, 0.0, [](double a) { return chrome(a, 0.55); },
         [](double a) { return grey(0.55 + 0.25 * std::cos(2 * a - 2.1), 0.04); });
    cairo_set_line_width(cr, 0.6);
    for (double q = 3.0; q < r; q += 2.3) {
        cairo_set_source_rgba(cr, 1, 1, 1, q / r > 0.5 ? 0.05 : 0.08);
        cairo_new_path(cr);
        cairo_arc(cr, c.x, c.y, q, 0, 2 * PI);
        cairo_stroke(cr);
    }
    rimLight(cr, c, r, 2.0, 0.55);
}

// ---------------------------------------------------------------- knobs ---

// One knob of the panel: its base stands on the scale's centre, its top is
// where the editor turns the pointer.
struct Knob {
    Pt base;
    Pt top;
    double capRadius;  // 0 for a plain knob
    double skirtRadius;
};

// From the panel layout: scale centre, pointer centre, cap and skirt.
const Knob KNOBS[] = {
    {{434.8, 166.1}, {417.1, 156.1}, 0, 44},    {{613.7, 167.1}, {602.2, 156.8}, 0, 44},
    {{790.7, 167.6}, {785.3, 157.2}, 0, 44},    {{967.6, 168.3}, {973.4, 161.0}, 24.5, 42.7},
    {{1145.3, 168.6}, {1152.1, 157.9}, 0, 44},  {{1321.3, 168.6}, {1334.2, 157.7}, 0, 44},
    {{1495.9, 169.1}, {1514.9, 158.0}, 0, 44},  {{1666.9, 167.0}, {1686.0, 161.4}, 23.8, 43.6},
    {{1839.8, 168.3}, {1870.6, 156.9}, 0, 44},
};

Pt at(const Knob& k, double h) { return k.base + h * (k.top - k.base); }

// The silhouette of a knob on the plate, for its shadow.
void knobFootprint(cairo_t* cr, const Knob& k) {
    const double body = k.capRadius > 0 ? k.skirtRadius + 1 : 29.0;
    for (double h = 0.0; h <= 1.0; h += 0.1) disc(cr, at(k, h) + h * SHADOW_OFFSET, h < 0.2 ? k.skirtRadius + 2 : body);
}

// Where a body stands on the skirt, the skirt sees less of the room.
void contactShade(cairo_t* cr, Pt c, double r) {
    cairo_pattern_t* g = cairo_pattern_create_radial(c.x, c.y, r - 1.0, c.x, c.y, r + 5.0);
    cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0.6);
    cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0.0);
    cairo_set_source(cr, g);
    disc(cr, c, r + 5.0);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// A chrome skirt flaring out over the plate.
void chromeSkirt(cairo_t* cr, const Knob& k, double rim, double top, double topHeight) {
    band(cr, at(k, 0.0), rim, at(k, 0.05), rim, [](double a) { return grey(0.5 * chrome(a, 0.0).r); },
         [](double a) { return chrome(a, 0.1); });
    band(cr, at(k, 0.05), rim, at(k, topHeight), top, [](double a) { return chrome(a, 0.35); },
         [](double a) { return chrome(a + 0.5, 0.55); });
}

void plainKnob(cairo_t* cr, const Knob& k) {
    const double topRadius = 28.6;
    chromeSkirt(cr, k, k.skirtRadius, 33.5, 0.2);
    contactShade(cr, at(k, 0.2), 31.5);
    band(cr, at(k, 0.2), 31.0, k.top, topRadius, [](double a) { return bakelite(a, 0.0, 56); },
         [](double a) { return bakelite(a, 0.2, 56); });
    flatFace(cr, k.top, topRadius, grey(0.15, 0.05), grey(0.045, 0.05));
    specular(cr, k.top, topRadius, 0.10);
    chamfer(cr, k.top, topRadius, k.top - k.base);
}

// The master and presence knobs: a wide flat black knob over a chrome skirt,
// with a spun-metal cap raised in its centre.
void cappedKnob(cairo_t* cr, const Knob& k) {
    const double bodyRadius = k.skirtRadius + 1.0;
    const double bodyTop = 0.82;
    chromeSkirt(cr, k, k.skirtRadius + 5.0, k.skirtRadius + 2.5, 0.3);
    contactShade(cr, at(k, 0.3), bodyRadius + 0.5);
    band(cr, at(k, 0.3), bodyRadius, at(k, bodyTop), bodyRadius, [](double a) { return bakelite(a, 0.0, 0); },
         [](double a) { return bakelite(a, 0.25, 0); });
    const Pt face = at(k, bodyTop);
    flatFace(cr, face, bodyRadius, grey(0.14, 0.05), grey(0.04, 0.05));
    specular(cr, face, bodyRadius, 0.08);
    chamfer(cr, face, bodyRadius, k.top - k.base);
    band(cr, face, k.capRadius + 1.0, k.top, k.capRadius, [](double a) { return chrome(a, 0.0); },
         [](double a) { return chrome(a, 0.2); });
    spunMetal(cr, k.top, k.capRadius);
}

// ------------------------------------------------------ jacks and lamp ---

// A quarter-inch input jack: chrome washer, hex nut, threaded bushing and
// the dark hole; `hole` is where the hole appears in the picture.
constexpr double JACK_NUT_HEIGHT = 0.16;
const Pt JACKS[] = {{116.0, 218.0}, {272.0, 218.0}};

void jackFootprint(cairo_t* cr, Pt hole) { disc(cr, baseUnder(hole, JACK_NUT_HEIGHT) + 0.3 * SHADOW_OFFSET, 30); }

void hexNut(cairo_t* cr, Pt c0, Pt c1, double r) {
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 6; ++i) {
            const double a = PI / 6 + i * PI / 3, b = a + PI / 3, m = a + PI / 6;
            if ((dot(dir(m), c1 - c0) < 0) != (pass == 1)) continue;
            const Pt p0 = c0 + r * dir(a), p1 = c0 + r * dir(b), p2 = c1 + r * dir(b), p3 = c1 + r * dir(a);
            setRgb(cr, chrome(m, 0.05));
            fillQuad(cr, p0, p1, p2, p3);
        }
    }
    // The top face with its chamfered corners.
    cairo_new_path(cr);
    for (int i = 0; i < 6; ++i) {
        const Pt p = c1 + r * dir(PI / 6 + i * PI / 3);
        cairo_line_to(cr, p.x, p.y);
    }
    cairo_close_path(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(c1.x - r, c1.y - r, c1.x + r, c1.y + r);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.80, 0.81, 0.84);
    cairo_pattern_add_color_stop_rgb(g, 0.45, 0.50, 0.51, 0.54);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.22, 0.23, 0.25);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

void jack(cairo_t* cr, Pt hole) {
    const Pt base = baseUnder(hole, JACK_NUT_HEIGHT);
    const Pt washerTop = lifted(base, 0.03), nutTop = lifted(base, 0.12);
    band(cr, base, 30.0, washerTop, 29.0, [](double a) { return chrome(a, 0.0); },
         [](double a) { return chrome(a, 0.6); });
    spunMetal(cr, washerTop, 29.0);
    hexNut(cr, washerTop, nutTop, 22.0);
    band(cr, nutTop, 15.0, hole, 14.0, [](double a) { return chrome(a, 0.0); },
         [](double a) { return chrome(a, 0.4); });
    // Thread turns on the bushing's face, then the hole falling away into the dark.
    flatFace(cr, hole, 14.0, grey(0.78, 0.04), grey(0.36, 0.04));
    cairo_set_line_width(cr, 0.8);
    for (double q = 10.5; q < 14.0; q += 1.2) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        cairo_new_path(cr);
        cairo_arc(cr, hole.x, hole.y, q, 0, 2 * PI);
        cairo_stroke(cr);
    }
    cairo_pattern_t* g = cairo_pattern_create_radial(hole.x + 2, hole.y + 2, 1, hole.x, hole.y, 10);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.0, 0.0, 0.0);
    cairo_pattern_add_color_stop_rgb(g, 0.75, 0.03, 0.03, 0.035);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.16, 0.16, 0.17);
    cairo_set_source(cr, g);
    disc(cr, hole, 10.0);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    rimLight(cr, hole, 10.5, 1.2, -0.4);
}

// The channel lamp: a red faceted jewel in a chrome bezel, unlit (the editor
// lights it).
const Pt LAMP = {313.8, 62.9};
constexpr double LAMP_HEIGHT = 0.2;

void lampFootprint(cairo_t* cr) { disc(cr, baseUnder(LAMP, LAMP_HEIGHT) + 0.4 * SHADOW_OFFSET, 15.0); }

void lamp(cairo_t* cr) {
    const Pt base = baseUnder(LAMP, LAMP_HEIGHT);
    band(cr, base, 15.0, lifted(base, 0.1), 14.0, [](double a) { return chrome(a, 0.0); },
         [](double a) { return chrome(a, 0.7); });
    const Pt bezel = lifted(base, 0.1);
    spunMetal(cr, bezel, 14.0);
    band(cr, bezel, 10.5, LAMP, 9.0, [](double a) { return grey(0.2 + 0.5 * chrome(a, 0.0).r); },
         [](double a) { return chrome(a, 0.3); });
    for (int i = 0; i < 12; ++i) {
        const double a = i * PI / 6, b = a + PI / 6 + 0.02, m = a + PI / 12;
        const double v = 0.22 + 0.12 * dot(dir(m), LIGHT) + 0.05 * (i % 2);
        cairo_set_source_rgb(cr, v, 0.05 * v, 0.03 * v);
        cairo_move_to(cr, LAMP.x, LAMP.y);
        cairo_arc(cr, LAMP.x, LAMP.y, 8.5, a, b);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    specular(cr, LAMP, 8.5, 0.45);
}

// ------------------------------------------------------ rocker switches ---

struct Rocker {
    Pt centre;  // the rocker's face, in the picture
    Rgb plastic;
};
const Rocker ROCKERS[] = {{{2013.0, 175.0}, {0.07, 0.07, 0.075}}, {{2162.5, 175.0}, {0.36, 0.05, 0.03}}};
constexpr double BEZEL_W = 46, BEZEL_H = 84, ROCKER_W = 32, ROCKER_H = 68;

void rockerFootprint(cairo_t* cr, const Rocker& s) {
    const Pt c = s.centre + 0.5 * SHADOW_OFFSET;
    qvw::rrect(cr, c.x - BEZEL_W / 2, c.y - BEZEL_H / 2, BEZEL_W, BEZEL_H, 7);
}

// A snap-in rocker switch, top half pressed in (the switch is on).
void rocker(cairo_t* cr, const Rocker& s) {
    const Pt c = s.centre;
    const double bx = c.x - BEZEL_W / 2, by = c.y - BEZEL_H / 2;
    cairo_pattern_t* g = cairo_pattern_create_linear(bx, by, bx + BEZEL_W, by + BEZEL_H);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.20, 0.20, 0.21);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.035, 0.035, 0.04);
    cairo_set_source(cr, g);
    qvw::rrect(cr, bx, by, BEZEL_W, BEZEL_H, 7);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // The bezel's sloping inner wall, lit from the upper left.
    g = cairo_pattern_create_linear(bx, by, bx + BEZEL_W, by + BEZEL_H);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.04, 0.04, 0.045);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.24, 0.24, 0.25);
    cairo_set_source(cr, g);
    qvw::rrect(cr, c.x - ROCKER_W / 2 - 5, c.y - ROCKER_H / 2 - 5, ROCKER_W + 10, ROCKER_H + 10, 5);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // The opening in the bezel.
    setRgb(cr, grey(0.015));
    qvw::rrect(cr, c.x - ROCKER_W / 2 - 2, c.y - ROCKER_H / 2 - 2, ROCKER_W + 4, ROCKER_H + 4, 3);
    cairo_fill(cr);
    const double rx = c.x - ROCKER_W / 2, ry = c.y - ROCKER_H / 2;
    const Rgb p = s.plastic;
    // Upper half pressed in and in shade, lower half standing out towards the light.
    g = cairo_pattern_create_linear(0, ry, 0, ry + ROCKER_H);
    cairo_pattern_add_color_stop_rgb(g, 0.0, 0.55 * p.r, 0.55 * p.g, 0.55 * p.b);
    cairo_pattern_add_color_stop_rgb(g, 0.48, 0.8 * p.r, 0.8 * p.g, 0.8 * p.b);
    cairo_pattern_add_color_stop_rgb(g, 0.52, 1.9 * p.r + 0.06, 1.9 * p.g + 0.06, 1.9 * p.b + 0.06);
    cairo_pattern_add_color_stop_rgb(g, 1.0, 1.1 * p.r, 1.1 * p.g, 1.1 * p.b);
    cairo_set_source(cr, g);
    qvw::rrect(cr, rx, ry, ROCKER_W, ROCKER_H, 2.5);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // Ribs across the raised half, for the finger.
    cairo_set_line_width(cr, 1.0);
    for (double y = ry + ROCKER_H * 0.62; y < ry + ROCKER_H - 5; y += 4.0) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
        cairo_move_to(cr, rx + 5, y);
        cairo_line_to(cr, rx + ROCKER_W - 5, y);
        cairo_stroke(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        cairo_move_to(cr, rx + 5, y + 1.2);
        cairo_line_to(cr, rx + ROCKER_W - 5, y + 1.2);
        cairo_stroke(cr);
    }
    // The raised half's front edge at the pivot catches the light; its far
    // end throws a little shade into the opening.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.22);
    cairo_rectangle(cr, rx + 2, ry + ROCKER_H * 0.5, ROCKER_W - 4, 1.5);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_rectangle(cr, rx + 1, ry + ROCKER_H - 3, ROCKER_W - 2, 3);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    cairo_rectangle(cr, rx + 1, ry + ROCKER_H * 0.5 + 2, 1.5, ROCKER_H * 0.5 - 5);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.2);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    qvw::rrect(cr, bx + 0.6, by + 0.6, BEZEL_W - 1.2, BEZEL_H - 1.2, 6.5);
    cairo_stroke(cr);
}

// ------------------------------------------------------- plate and trim ---

// Phillips-head screws holding the plate in the chassis.
const Pt SCREWS[] = {{32, 32}, {32, 326}, {2398, 32}, {2398, 326}, {1212, 326}};

void screw(cairo_t* cr, Pt c) {
    const Pt top = lifted(c, 0.06);
    band(cr, c, 9.0, top, 8.5, [](double a) { return grey(0.6 * chrome(a, 0.0).r); },
         [](double a) { return grey(0.7 * chrome(a, 0.5).r); });
    flatFace(cr, top, 8.5, grey(0.62, 0.05), grey(0.22, 0.05));
    rimLight(cr, top, 8.5, 1.2, 0.4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (double a : {PI / 5, PI / 5 + PI / 2}) {
        const Pt d = 4.8 * dir(a);
        cairo_set_line_width(cr, 1.6);
        cairo_set_source_rgba(cr, 0.02, 0.02, 0.02, 0.85);
        cairo_move_to(cr, top.x - d.x, top.y - d.y);
        cairo_line_to(cr, top.x + d.x, top.y + d.y);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 0.7);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
        cairo_move_to(cr, top.x - d.x + 0.9, top.y - d.y + 0.9);
        cairo_line_to(cr, top.x + d.x + 0.9, top.y + d.y + 0.9);
        cairo_stroke(cr);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

// The chassis lip framing the plate, and the plate's recess under it.
constexpr double LIP = 8.0;

void chassisLip(cairo_t* cr) {
    cairo_pattern_t* top = cairo_pattern_create_linear(0, 0, 0, LIP);
    cairo_pattern_add_color_stop_rgb(top, 0, 0.30, 0.30, 0.32);
    cairo_pattern_add_color_stop_rgb(top, 0.4, 0.72, 0.73, 0.75);
    cairo_pattern_add_color_stop_rgb(top, 1, 0.22, 0.22, 0.24);
    cairo_set_source(cr, top);
    cairo_rectangle(cr, 0, 0, W, LIP);
    cairo_fill(cr);
    cairo_pattern_destroy(top);
    cairo_pattern_t* bottom = cairo_pattern_create_linear(0, H - LIP, 0, H);
    cairo_pattern_add_color_stop_rgb(bottom, 0, 0.16, 0.16, 0.17);
    cairo_pattern_add_color_stop_rgb(bottom, 0.5, 0.48, 0.49, 0.51);
    cairo_pattern_add_color_stop_rgb(bottom, 1, 0.12, 0.12, 0.13);
    cairo_set_source(cr, bottom);
    cairo_rectangle(cr, 0, H - LIP, W, LIP);
    cairo_fill(cr);
    cairo_pattern_destroy(bottom);
    for (int side = 0; side < 2; ++side) {
        const double x0 = side ? W - LIP : 0;
        cairo_pattern_t* g = cairo_pattern_create_linear(x0, 0, x0 + LIP, 0);
        cairo_pattern_add_color_stop_rgb(g, 0, side ? 0.20 : 0.34, side ? 0.20 : 0.34, side ? 0.21 : 0.36);
        cairo_pattern_add_color_stop_rgb(g, 0.5, side ? 0.45 : 0.66, side ? 0.45 : 0.67, side ? 0.47 : 0.69);
        cairo_pattern_add_color_stop_rgb(g, 1, side ? 0.14 : 0.22, side ? 0.14 : 0.22, side ? 0.15 : 0.24);
        cairo_set_source(cr, g);
        cairo_rectangle(cr, x0, 0, LIP, H);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
    }
}

void recessShade(cairo_t* cr) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, LIP, 0, LIP + 26);
    cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0.65);
    cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, 0, LIP, W, 26);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    g = cairo_pattern_create_linear(LIP, 0, LIP + 16, 0);
    cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0.5);
    cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, LIP, LIP, 16, H - 2 * LIP);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // The plate's lower edge catches a line of light.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    cairo_rectangle(cr, LIP, H - LIP - 1.5, W - 2 * LIP, 1.5);
    cairo_fill(cr);
}

// ------------------------------------------------------------- picture ---

void drawPanel(cairo_surface_t* s) {
    Rng rng;
    brushedPlate(s, rng);
    cairo_t* cr = cairo_create(s);

    ShadowLayer soft, contact;
    for (const Knob& k : KNOBS) knobFootprint(soft.cr(), k);
    for (Pt j : JACKS) jackFootprint(soft.cr(), j);
    lampFootprint(soft.cr());
    for (const Rocker& r : ROCKERS) rockerFootprint(soft.cr(), r);
    for (Pt c : SCREWS) disc(soft.cr(), c + 0.2 * SHADOW_OFFSET, 10);
    cairo_fill(soft.cr());
    for (const Knob& k : KNOBS) disc(contact.cr(), k.base + 0.15 * SHADOW_OFFSET, k.skirtRadius + 3);
    for (Pt j : JACKS) disc(contact.cr(), baseUnder(j, JACK_NUT_HEIGHT), 31);
    cairo_fill(contact.cr());
    soft.castOnto(cr, 7, 0.75);
    contact.castOnto(cr, 2, 0.55);

    for (Pt c : SCREWS) screw(cr, c);
    for (Pt j : JACKS) jack(cr, j);
    lamp(cr);
    for (const Knob& k : KNOBS) (k.capRadius > 0 ? cappedKnob : plainKnob)(cr, k);
    for (const Rocker& r : ROCKERS) rocker(cr, r);
    recessShade(cr);
    chassisLip(cr);
    cairo_destroy(cr);
    cameraLook(s, rng);
}

// ---------------------------------------------------------------- JPEG ---

bool writeJpeg(cairo_surface_t* s, const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = W;
    c.image_height = H;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, JPEG_QUALITY, TRUE);
    c.optimize_coding = TRUE;
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    Pixels px = pixelsOf(s);
    std::vector<JSAMPLE> row(size_t(W) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < W; ++x) {
            const uint32_t p = px.at(x, y);
            row[size_t(3 * x)] = JSAMPLE((p >> 16) & 255);
            row[size_t(3 * x + 1)] = JSAMPLE((p >> 8) & 255);
            row[size_t(3 * x + 2)] = JSAMPLE(p & 255);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool withPng = argc == 4 && std::strcmp(argv[2], "--png") == 0;
    if (argc != 2 && !withPng) {
        std::fprintf(stderr, "usage: vex-panel-art OUT.jpg [--png PREVIEW.png]\n");
        return 2;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    drawPanel(s);
    bool ok = writeJpeg(s, argv[1]);
    if (withPng) ok = cairo_surface_write_to_png(s, argv[3]) == CAIRO_STATUS_SUCCESS && ok;
    cairo_surface_destroy(s);
    if (!ok) std::fprintf(stderr, "vex-panel-art: cannot write the picture\n");
    return ok ? 0 : 1;
}
