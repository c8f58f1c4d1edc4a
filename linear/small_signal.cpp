#include "linear/small_signal.h"

#include "preamp/amp.h"
#include "valves/tube.h"

namespace vex {

namespace {

// Grid-cathode and plate-cathode voltage of one triode at the operating point.
struct Bias {
    double vgk;
    double vpk;
};

// Reads the six triodes' electrode voltages from the probes of the DC
// sections: a stage's grid lives in the section before its plate.
void operatingPoints(const Amp& amp, Bias out[6]) {
    const auto& s = amp.secsDC;
    auto v = [&](int sec, int probe) { return s[sec].v[probe]; };
    out[0] = {v(0, 0) - v(1, 1), v(1, 0) - v(1, 1)};  // V101A
    out[1] = {v(1, 2) - v(2, 1), v(2, 0) - v(2, 1)};  // V101B
    out[2] = {v(2, 2) - v(3, 1), v(3, 0) - v(3, 1)};  // V102A
    out[3] = {v(3, 2) - v(4, 1), v(4, 0) - v(4, 1)};  // V102B
    out[4] = {v(4, 0) - v(4, 2), UB[3] - v(4, 2)};    // V103A, plate at the supply
    out[5] = {v(4, 3) - v(4, 5), v(4, 4) - v(4, 5)};  // V103B
}

TriSS linearise(const Tube& t, const Bias& b) {
    const TubeModel& row = TUBE_MODELS[t.index];
    TriSS ss{0.0, 1e12, row.cgk, row.cgp};
    // The Koren law has no current below a positive plate voltage.
    if (t.model != 1 && b.vpk <= 1e-6) return ss;
    double ip[3];
    t.tube(b.vgk, b.vpk, ip);
    ss.gm = ip[1];
    ss.rp = ip[2] < 1e-12 ? 1e12 : 1.0 / ip[2];
    return ss;
}

}  // namespace

std::vector<TriSS> smallSignal(const Parts& parts, const Setting& setting, double fs) {
    Amp amp;
    amp.os = 1;
    amp.rate = fs;
    amp.tol = 1e-9;
    for (int k = 0; k < 4; ++k) amp.supply[k] = UB[k];
    amp.lowIn = setting.lowIn > 0.5;
    amp.init(parts, setting);

    Bias b[6];
    operatingPoints(amp, b);
    std::vector<TriSS> out(6);
    for (int n = 0; n < 6; ++n) out[n] = linearise(*amp.valve[n / 2], b[n]);
    return out;
}

}  // namespace vex
