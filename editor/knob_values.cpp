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
    static constexpr double OVERSAMPLING[4] = {0, 1, 1, 2};
    static constexpr double ECO[4] = {0, 1, 0, 0};
    gui.setParam(P_OVERSAMPLING, OVERSAMPLING[position]);
    gui.setParam(P_ECO, ECO[position]);
}

}  // namespace

int oversamplingPosition(double oversampling, double eco) {
    const long m = std::lround(oversampling);
    if (m >= 2) return 3;
    if (m == 1) return eco > 0.5 ? 1 : 2;
    return 0;
}

// INPUT is logarithmic in millivolts (1 mV .. 5 V); OUTPUT is linear in dB
// from -36 to +24.
double Gui::knobVal(int k) const {
    switch (k) {
        case 9: return 10.0 * std::log(std::clamp(getParam(P_INST_LEVEL), 1.0, INPUT_MAX_MV)) / std::log(INPUT_MAX_MV);
        case 10: return (getParam(P_OUTPUT_LEVEL) + 36.0) / 60.0 * 10.0;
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
        case 9: setParam(P_INST_LEVEL, std::round(std::pow(INPUT_MAX_MV, u / 10.0))); break;
        case 10: setParam(P_OUTPUT_LEVEL, std::round(2.0 * (u / 10.0 * 60.0 - 36.0)) / 2.0); break;
        default: setParam(param, roundToTenth(u)); break;
    }
}

// a: 0 a click, +-1 a wheel step, 100 + p a click at selector position p.
void Gui::moveSwitch(int id, int a) {
    if (id == P_OVERSAMPLING) {
        const int c = oversamplingPosition(getParam(P_OVERSAMPLING), getParam(P_ECO));
        int target;
        if (a >= 100) target = a - 100;
        else if (a == 0) target = (c + 1) % 4;
        else target = c + a;
        setOversampling(*this, std::clamp(target, 0, 3));
    } else if (id == P_TAPER) {
        const long g = std::lround(getParam(P_TAPER));
        setParam(P_TAPER, a == 0 ? double((g + 1) % 3) : double(std::clamp(g + a, 0L, 2L)));
    } else if (a == 0) {
        setParam(id, getParam(id) > 0.5 ? 0.0 : 1.0);
    } else {
        setParam(id, a < 0 ? 1.0 : 0.0);
    }
}

}  // namespace vexgui
