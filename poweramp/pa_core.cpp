// A compiled power amplifier: initialisation, rebuild and one sample.
#include <algorithm>
#include <cmath>
#include <utility>

#include "poweramp/pa_circuit.h"

namespace tpa {
namespace {

constexpr double TWO_PI = 6.28318530717958647692;

// Node voltages (volts) near the quiescent point; every other node starts at 0.
struct NodeGuess {
    const char* node;
    double volts;
};
constexpr NodeGuess GUESS[] = {
    {"B1", 400},   {"B2", 398},   {"B3", 326},   {"pa", 225},   {"pb", 209},   {"k", 36.4},   {"n", 35.3},
    {"x", 10.8},   {"ga", 35.3},  {"gb", 35.3},  {"c5", -36},   {"c6", -36},   {"g5", -36},   {"g6", -36},
    {"BIAS", -36}, {"b48", -48},  {"bm", -48},   {"s5", 395},   {"s6", 395},   {"a5", 400},   {"a6", 400},
    {"a5w", 400},  {"a6w", 400},  {"chk", 399},  {"R260", 280}, {"R252", 265}, {"R240", 255},
};

// Voltage of every node by index (index 0 = ground).
std::vector<double> guessedVoltages(const dk::Net& net) {
    std::vector<double> volts(static_cast<std::size_t>(net.nodeCount) + 1, 0.0);
    for (const NodeGuess& g : GUESS) {
        const auto it = net.nodes.find(g.node);
        if (it != net.nodes.end()) volts[it->second] = g.volts;
    }
    return volts;
}

}  // namespace

void Core::init(double r, const Vals& v) {
    rate = r;
    runner = dk::Runner();
    runner.reuseBig = true;
    runner.contract = 0.1;
    apply(v);
    phase = 0;
    dPhase = TWO_PI * fixed.fMains / rate;
    samples = 0;
    presetNodes();
}

// Capacitor states and port voltages from the guessed node voltages, so that
// settling starts near the operating point instead of from a dead circuit.
void Core::presetNodes() {
    const std::vector<double> volts = guessedVoltages(net);
    const dk::Sys& s = runner.sys;
    for (int k = 0; k < s.ncap; ++k) {
        const dk::R2& c = net.cs[k];
        runner.x[k] = -(volts[c.a] - volts[c.b]) * s.gc[k];
    }
    for (std::size_t j = 0; j < net.ports.size(); ++j) {
        const dk::Port& p = net.ports[j];
        runner.v[j] = volts[p.a] - volts[p.b];
    }
    runner.vPrev = runner.v;
}

void Core::apply(const Vals& v) {
    vals = v;
    Built b = build(fixed, vals);
    const std::size_t common = std::min(b.devs.size(), runner.devs.size());
    for (std::size_t d = 0; d < common; ++d) {
        const dk::Dev& from = runner.devs[d];
        dk::Dev& to = b.devs[d];
        if (!from.integ || !to.integ) continue;
        to.flux = from.flux;
        to.vPrev = from.vPrev;
        to.play = from.play;
    }
    net = std::move(b.net);
    runner.devs = b.devs;
    runner.groupOf = b.groups;
    runner.devFn = devFn;
    built = std::move(b);
    runner.set(compiler.compile(net, rate));
}

double Core::run(double audio, double i240, double i252, double i260) {
    double u[N_IN];
    u[IN_AUDIO] = audio;
    u[IN_SUPPLY] = fixed.dcSupply ? fixed.vHtDc : std::sqrt(2.0) * fixed.vMains * std::sin(phase);
    u[IN_I240] = i240;
    u[IN_I252] = i252;
    u[IN_I260] = i260;
    u[IN_BIAS] = fixed.vBiasDc;
    phase += dPhase;
    if (phase >= TWO_PI) phase -= TWO_PI;
    double y[N_OUT];
    runner.step(u, y);
    out = y[OUT_S8];
    peak = std::max(peak, std::fabs(out));
    rail[0] = y[OUT_R240];
    rail[1] = y[OUT_R252];
    rail[2] = y[OUT_R260];
    ++samples;
    return out;
}

}  // namespace tpa
