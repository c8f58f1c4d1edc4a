// Which control lies under a pointer position (window pixels). The upper
// zone is the photograph scaled to the window width (s pixels per
// photograph unit); below it the lower panel is 1200 units wide (t pixels
// per unit).
#include <cmath>
#include <iterator>

#include "editor/interaction.h"
#include "editor/panel_layout.h"

namespace vexgui {

namespace {

bool within(double x, double y, double cx, double cy, double radius) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// Oversampling position pointed at: the label nearest in direction.
int selectorPosition(double X, double Y) {
    const double degrees = std::atan2(X - SELECTOR_X, -(Y - SELECTOR_Y)) * 180.0 / M_PI;
    const long p = std::lround((degrees - selectorDegrees(0)) / (selectorDegrees(1) - selectorDegrees(0)));
    return int(p < 0 ? 0 : p > 3 ? 3 : p);
}

bool between(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

int Gui::hitKnob(double x, double y) const {
    const double s = width / 2430.0;
    const double px = x / s, py = y / s;
    for (int k = 0; k < N_PHOTO_KNOBS; ++k) {
        const double dx = px - KG[k].x, dy = py - KG[k].y;
        if (dx * dx + dy * dy <= 1.1 * KG[k].r * KG[k].r) return k;
    }
    const double t = width / 1200.0;
    const double X = x / t, Y = (y - 358.0 * s) / t;
    for (int i = 0; i < 3; ++i)
        if (within(X, Y, KN_X[i], 72, 32)) return 9 + i;
    if (between(X, 630, 708) && between(Y - 150, 5, 41)) return 12;
    return -1;
}

int Gui::switchAt(double x, double y, int& part) const {
    part = -1;
    const double s = width / 2430.0, t = width / 1200.0;
    const double X = x / t, Y = (y - 358.0 * s) / t;
    if (Y < 26) return -1;
    if (Y <= 148) {
        // A lever switch answers over its plate and the labels right of it.
        for (int i = 0; i < int(std::size(SW_X)); ++i) {
            if (between(X, SW_X[i] - 32, SW_X[i] + 56)) {
                part = Y >= 88 ? 1 : 0;
                return SW_P[i];
            }
        }
        if (between(X, SELECTOR_X - 52, SELECTOR_X + 52) && Y >= 32) {
            part = within(X, Y, SELECTOR_X, SELECTOR_Y, 20) ? -1 : selectorPosition(X, Y);
            return P_OVERSAMPLING;
        }
        if (X >= 582 && X < 694) {
            part = Y >= 88 ? 1 : 0;
            return P_TAPER;
        }
        return -1;
    }
    if (Y <= 154 && between(X, SELECTOR_X - 52, SELECTOR_X + 52)) {
        part = selectorPosition(X, Y);
        return P_OVERSAMPLING;
    }
    return -1;
}

}  // namespace vexgui
