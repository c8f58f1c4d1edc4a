// A compiled power amplifier: initialisation, rebuild and one sample.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "poweramp/pa_circuit.h"
#include "poweramp/pa_kernel.h"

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

// Signal bounds of the circuit: no node swings beyond 1 kV (the plates reach
// about twice the 400 V supply) and no branch carries 10 A.
constexpr double V_MAX = 1000;
constexpr double I_MAX = 10;
// Largest change one dropped matrix entry may make to a port, branch or
// output voltage in one sample: far below the solver's 1e-5 V tolerance, and
// at 1e-12 V per sample even a drift sustained for seconds stays below a
// microvolt.
constexpr double DROP_VOLTS = 1e-12;

// Bounds of the product inputs [x, u, i]: a companion history current is
// x = i - g v (capacitor, conductance 2C/T) or x = i - Y v (coupled set), so
// |x| <= I_MAX + |g| V_MAX; inputs are volts or amperes, at most V_MAX; port
// currents at most I_MAX.
void inputBounds(const dk::Sys& s, std::vector<double>& scale) {
    scale.clear();
    for (int k = 0; k < s.ncap; ++k) scale.push_back(I_MAX + s.gc[k] * V_MAX);
    for (const dk::Mat& Y : s.gl)
        for (int a = 0; a < Y.rows; ++a) {
            double g = 0;
            for (int b = 0; b < Y.cols; ++b) g += std::fabs(Y.d[static_cast<std::size_t>(a) * Y.cols + b]);
            scale.push_back(I_MAX + g * V_MAX);
        }
    scale.resize(static_cast<std::size_t>(s.nx + s.nu), V_MAX);
    scale.resize(static_cast<std::size_t>(s.nx + s.nu + s.np), I_MAX);
}

// Positions of the presence pot at which the products are sampled before
// pruning. The matrices are smooth in the pot's resistance, and a glide may
// meet entries up to GLIDE_MARGIN times the pruning threshold between
// samples: still a hundred-billionth of a volt per sample.
constexpr int PRESENCE_PROBES = 40;
constexpr double GLIDE_MARGIN = 10;

// Largest magnitude of each stored entry of the three pruned products.
struct ProductPeaks {
    std::vector<double> cp, cx, cy;

    explicit ProductPeaks(const dk::Sys& s) : cp(s.cp.val.size()), cx(s.cx.val.size()), cy(s.cy.val.size()) {
        raise(s);
    }
    void raise(const dk::Sys& s) {
        raiseTo(cp, s.cp.val);
        raiseTo(cx, s.cx.val);
        raiseTo(cy, s.cy.val);
    }
    static void raiseTo(std::vector<double>& peak, const std::vector<double>& val) {
        for (std::size_t e = 0; e < peak.size(); ++e) peak[e] = std::fmax(peak[e], std::fabs(val[e]));
    }
};

// Drops the entries of the state, port and output products that cannot
// matter at the circuit's signal bounds (K, the Newton coupling, stays
// whole) wherever the presence pot stands: presence glides by recompiling in
// place, which keeps the pattern, so an entry dropped at one position must
// stay negligible at every other.
void pruneOverPresenceTravel(dk::Sys& s, dk::Net net, int presR, const Vals& vals, double rate,
                             dk::CompileWork& work, const std::vector<double>& scale) {
    s.storeAll();
    ProductPeaks peaks(s);
    dk::Sys probe = s;
    Vals v = vals;
    for (int k = 0; presR >= 0 && k <= PRESENCE_PROBES; ++k) {
        v.presence = double(k) / PRESENCE_PROBES;
        net.rs[presR].v = presenceOhms(v);
        if (dk::compileInto(probe, net, rate, work)) peaks.raise(probe);
    }
    s.cp.prune(scale.data(), DROP_VOLTS, peaks.cp.data());
    s.cx.prune(scale.data(), DROP_VOLTS, peaks.cx.data());
    s.cy.prune(scale.data(), DROP_VOLTS, peaks.cy.data());
}

// How the power amp's runner solves.
dk::Options solverOptions() {
    dk::Options o;
    o.reuseBig = true;
    o.contract = 0.1;
    // At the oversampled rates the port voltages are smooth: the parabola
    // through three samples starts Newton closer than the line through two
    // (about a fifth fewer iterations at 96 kHz on a loud guitar-like signal).
    o.quadPredict = true;
    // Where the valves' factorisation of the last sample is kept, the
    // tangent through it guesses better still: it follows the input and the
    // capacitor states into this sample (6 % fewer instructions at the
    // default setting, 13 % with the linear taper).
    o.tangentPredict = true;
    // The plates and screens swing hundreds of volts and the grids tens:
    // a residual of 0.1 mV on every port is four orders below anything the
    // loudspeaker output can show (the renders move by under 4e-5 of full
    // scale when driven hard, the small-signal response by under 0.002 dB).
    o.tol = 1e-4;
    // A last Newton step under 0.1 V ends the sample on the laws' tangents
    // instead of a fresh evaluation of the five valves (about a third of
    // the evaluations; what the tangents miss is of the order of the step
    // squared times the laws' curvature).
    o.stepTol = 0.1;
    // Driven hard, the output valves cut off in turn and the transformer's
    // plates ring by hundreds of volts from sample to sample: Newton's
    // steps there are taken whole when they lower the residual instead of
    // 30 V at a time (about half the factorisations on a clipping amp),
    // and a cut step that does not lower the residual is halved: with every
    // knob at 10 that takes a fifth fewer Newton iterations, and the samples
    // that fell through the sweeps to the whole-system and rescue phases
    // (2.2 %, which took about 100 iterations each) to 0.9 %.
    o.widenSteps = true;
    return o;
}

}  // namespace

void Core::init(double r, const Vals& v) {
    buildDeviceTables();
    rate = r;
    runner = dk::Runner(solverOptions());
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
    runner.restartHistory();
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
    dk::sizeCompileWork(glideWork, net);
    dk::Sys sys = compiler.compile(net, rate);
    if (sys.ok) {
        inputBounds(sys, pruneScale);
        pruneOverPresenceTravel(sys, net, built.presR, vals, rate, glideWork, pruneScale);
    }
    runner.set(sys);
    installKernels(runner);
}

// The capacitors and inductors do not move, so the bounds of the pruned
// products stay those apply found, and apply pruned for the pot's whole
// travel; should an entry it dropped still grow past the margin, the
// recompile fails and apply builds afresh.
void Core::retune(const Vals& v) {
    Vals structural = v;
    structural.presence = vals.presence;
    structural.mismatch = vals.mismatch;
    if (std::memcmp(&structural, &vals, sizeof vals) != 0 || built.presR < 0 || !runner.sys.ok) {
        apply(v);
        return;
    }
    const bool presenceMoved = !(v.presence == vals.presence);
    vals = v;
    const double scales[2] = {1 + v.mismatch / 2, 1 - v.mismatch / 2};
    for (int k = 0; k < 2; ++k) {
        runner.devs[built.pent[k]].scale = scales[k];
        built.devs[built.pent[k]].scale = scales[k];
    }
    if (!presenceMoved) return;
    net.rs[built.presR].v = presenceOhms(v);
    if (!runner.recompile(net, rate, glideWork, pruneScale.data(), GLIDE_MARGIN * DROP_VOLTS)) apply(v);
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
