#include "reverb/reverb_circuit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace trev {

// ---------------------------------------------------------------------------
// Clipping device

void devFn(const dk::Dev& dev, const double* v, double* i, double* J) {
    const double L = dev.scale;
    const double u1 = (v[0] - L) / 0.002;
    const double u2 = (-v[0] - L) / 0.002;
    // softplus sp(u) = ln(1 + e^u) and its derivative, the logistic s(u)
    auto sp = [](double u, double& s) {
        if (u > 35) {
            s = 1;
            return u;
        }
        if (u < -40) {
            s = 0;
            return 0.0;
        }
        const double e = std::exp(u);
        s = e / (1 + e);
        return std::log1p(e);
    };
    double s1, s2;
    const double p1 = sp(u1, s1);
    const double p2 = sp(u2, s2);
    i[0] = 20 * (p1 - p2);
    J[0] = 10000 * (s1 + s2);
}

// ---------------------------------------------------------------------------
// Circuit

namespace {

// Op-amp stage: + input p, - input n, output o. A transconductance
// opGain/opRout from ground into o controlled by v(p) - v(n), opRout from o to
// ground (so the open-circuit output is opGain (v(p) - v(n)) behind opRout),
// and a clipping device on the port (o, ground) that limits at clip volts.
void opAmp(dk::Net& net, std::vector<dk::Dev>& devs, const std::string& p, const std::string& n,
           const std::string& o, double opGain, double opRout, double clip) {
    const int ip = net.n(p);
    const int in = net.n(n);
    const int io = net.n(o);
    net.vcs.push_back(dk::VC{0, io, ip, in, opGain / opRout});
    net.r(o, "0", opRout);
    dk::Dev d;
    d.kind = 0;
    d.port = net.port(o, "0");
    d.np = 1;
    d.scale = clip;
    d.integ = false;
    devs.push_back(d);
}

// Level-pot resistances (top "Tp"-"W", bottom "W"-ground) for a level limited
// to 0..1, never below 1 ohm so that the extremes compile.
std::pair<double, double> potOhms(double potLevel, double level) {
    const double g = std::min(1.0, std::max(0.0, level));
    return {std::max(1.0, potLevel * (1 - g)), std::max(1.0, potLevel * g)};
}

dk::Mat scalar(double v) {
    dk::Mat m = dk::Mat::zeros(1, 1);
    m.d[0] = v;
    return m;
}

}  // namespace

void Rev::build() {
    ++builds;
    clipLevel = opSwing;
    devs.clear();
    dk::Net nt;

    // Input: source, coupling capacitors in series, divider.
    nt.src("S", rSrc, 0);
    nt.c("S", "RN", cIn1 * cIn2 / (cIn1 + cIn2));
    nt.r("RN", "0", rIn);
    nt.r("RN", "Pd", rDivTop);
    nt.r("Pd", "0", rDivBot);

    // Driver: non-inverting stage with its feedback network, a follower,
    // both outputs joined into "DR" through 100 ohms each, the sense resistor.
    opAmp(nt, devs, "Pd", "Nd", "Od", opGain, opRout, clipLevel);
    nt.r("DR", "Nd", rFb);
    nt.c("DR", "Nd", cFb);
    nt.r("Nd", "E", rFbLeg);
    nt.r("E", "0", rFbShunt);
    nt.c("E", "0", cFbShunt);
    opAmp(nt, devs, "Od", "Oa", "Oa", opGain, opRout, clipLevel);
    nt.r("Od", "DR", rOutA);
    nt.r("Oa", "DR", rOutB);
    nt.r("DR", "Lt", rSense);

    // Drive coil, with the tank's back-EMF in series unless linear.
    if (linear) {
        nt.coupled({{"Lt", "0"}}, scalar(lDrive));
    } else {
        nt.coupled({{"Lt", "Lb"}}, scalar(lDrive));
        nt.src("Lb", 0.001, 2);
    }

    // Pickup coil driven by the tank output.
    nt.src("Po", rPickSrc, 1);
    nt.coupled({{"Po", "RO"}}, scalar(lPickup));
    nt.r("RO", "0", rPickLoad);
    nt.c("RO", "0", cPickLoad);

    // Recovery stage and output coupling.
    opAmp(nt, devs, "RO", "N1", "O1", opGain, opRout, clipLevel);
    nt.r("O1", "N1", rRecFb);
    nt.c("O1", "N1", cRecFb);
    nt.r("N1", "E1", rRecLeg);
    nt.c("E1", "0", cRecLeg);
    nt.c("O1", "T", cOut);
    nt.r("T", "Tp", rOut);

    // Level pot and its load.
    const auto [top, bottom] = potOhms(potLevel, level);
    potTop_ = static_cast<int>(nt.rs.size());
    nt.r("Tp", "W", top);
    potBot_ = static_cast<int>(nt.rs.size());
    nt.r("W", "0", bottom);
    nt.r("W", "0", rLoad);

    // Outputs.
    nt.out("W", "0");
    nt.out("DR", "Lt");
    nt.out("DR", "0");
    nt.out("O1", "0");

    // Compile and load. Every sparse entry stays stored: which entries
    // cancel to exactly zero depends on the pot values, and a glide step
    // writes its values into this pattern. A first in-place recompilation of
    // the same values sizes the work areas, so that no glide step allocates.
    net = std::move(nt);
    sys_ = dk::compile(net, fs);
    if (sys_.ok) {
        sys_.storeAll();
        dk::compileInto(sys_, net, fs, work_);
    }
    runner.devs = devs;
    runner.devFn = &trev::devFn;
    runner.set(sys_);
    runner.setOptions(dk::Options{.maxStep = 8.0});
}

// A glide step changes two resistor values only; the topology, the stored
// sparse patterns and the runner's groups stay, so the circuit is recompiled
// into the existing storage and the runner keeps its states exactly as a
// build() would.
bool Rev::retuneLevel() {
    if (potTop_ >= 0 && potBot_ >= 0) {
        const auto [top, bottom] = potOhms(potLevel, level);
        net.rs[potTop_].v = top;
        net.rs[potBot_].v = bottom;
        if (dk::compileInto(sys_, net, fs, work_) && runner.retune(sys_)) {
            ++retunes;
            return true;
        }
    }
    build();
    return false;
}

// ---------------------------------------------------------------------------
// Lifecycle

void Rev::init(double rate, double lvl, bool lin, double nl) {
    fs = rate;
    level = levelTarget = lvl;
    nonlinearity = nl;
    linear = lin;
    runner = dk::Runner();
    build();
    tank.setup(fs, params, linear, nonlinearity);
    const double Rp = 1 / (1 / (rDivTop + rDivBot) + 1 / rIn);
    returnGain = (rSrc / Rp + 1) * (-rRet / rLoad) / ((rSend / rMix) * (rRet / rIn));
    tank.out = 0;
    glideCount = 0;
    active = lvl > 0;
}

void Rev::clearState() {
    std::fill(runner.x.begin(), runner.x.end(), 0.0);
    std::fill(runner.v.begin(), runner.v.end(), 0.0);
    std::copy(runner.v.begin(), runner.v.end(), runner.vPrev.begin());
    tank.clear();
}

double Rev::step(double x) {
    // Level glide: a 15 ms time constant applied once per 256 samples.
    if (++glideCount > 255) {
        glideCount = 0;
        if (levelTarget != level) {
            if (std::fabs(levelTarget - level) > 1e-5) {
                level += (levelTarget - level) * (1 - std::exp(-256 / (0.015 * fs)));
            } else {
                level = levelTarget;
            }
            if (level <= 0 && levelTarget <= 0) level = 0;
            retuneLevel();
        }
    }

    // Bypass: clear all state once, then cost nothing.
    if (level <= 0 && levelTarget <= 0) {
        if (active) {
            active = false;
            clearState();
        }
        return 0.0;
    }

    // Circuit sample.
    active = true;
    const double u[3] = {-(rSend / rMix) * x, tank.out, tank.backEmfOut};
    double y[4] = {0, 0, 0, 0};
    runner.step(u, y);

    // Tank sample driven by the coil current.
    tank.process(y[1] / rSense);

    return returnGain * y[0];
}

}  // namespace trev
