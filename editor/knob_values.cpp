// Knob and switch values: how a knob position (0..10) maps onto its
// parameter and how clicks and wheel steps move the switches.
#include <algorithm>
#include <cmath>

#include "editor/interaction.h"
#include "editor/panel_layout.h"

namespace vexgui {

namespace {

constexpr double INPUT_MAX_MV = 5000.0;

double roundToTenth(double u) { return std::round(10.0 * u) / 10.0; }

void setOversampling(const Gui& gui, int position) {
    static constexpr double P18[4] = {0, 1, 1, 2};
    static constexpr double P27[4] = {0, 1, 0, 0};
    gui.setParam(18, P18[position]);
    gui.setParam(27, P27[position]);
}

}  // namespace

int oversamplingPosition(double p18, double p27) {
    const long m = std::lround(p18);
    if (m >= 2) return 3;
    if (m == 1) return p27 > 0.5 ? 1 : 2;
    return 0;
}

// INPUT is logarithmic in millivolts (1 mV .. 5 V); OUTPUT is linear in dB
// from -36 to +24.
double Gui::knobVal(int k) const {
    switch (k) {
        case 9: return 10.0 * std::log(std::clamp(getParam(17), 1.0, INPUT_MAX_MV)) / std::log(INPUT_MAX_MV);
        case 10: return (getParam(15) + 36.0) / 60.0 * 10.0;
        default: {
            const int param = knobParam(k);
            return param < 0 ? 0.0 : getParam(param);
        }
    }
}

void Gui::setKnob(int k, double u) {
    const int param = knobParam(k);
    if (param < 0) return;
    u = std::min(std::max(u, 0.0), 10.0);
    switch (k) {
        case 9: setParam(17, std::round(std::pow(INPUT_MAX_MV, u / 10.0))); break;
        case 10: setParam(15, std::round(2.0 * (u / 10.0 * 60.0 - 36.0)) / 2.0); break;
        default: setParam(param, roundToTenth(u)); break;
    }
}

// a: 0 a click, +-1 a wheel step, 100 + p a click at selector position p.
void Gui::moveSwitch(int id, int a) {
    if (id == 18) {
        const int c = oversamplingPosition(getParam(18), getParam(27));
        int target;
        if (a >= 100) target = a - 100;
        else if (a == 0) target = (c + 1) % 4;
        else target = c + a;
        setOversampling(*this, std::clamp(target, 0, 3));
    } else if (id == 14) {
        const long g = std::lround(getParam(14));
        setParam(14, a == 0 ? double((g + 1) % 3) : double(std::clamp(g + a, 0L, 2L)));
    } else if (a == 0) {
        setParam(id, getParam(id) > 0.5 ? 0.0 : 1.0);
    } else {
        setParam(id, a < 0 ? 1.0 : 0.0);
    }
}

}  // namespace vexgui
