#pragma once
// A power-amplifier-shaped nonlinear circuit for the kernel's tests and
// benchmarks: about 25 states, 6 inputs, one group of 11 ports (two
// 2-port triode-like devices, two 3-port pentode-like devices and one
// integrating 1-port transformer-core device) and a second group of two
// diodes (the rectifier). The device laws are smooth stand-ins with the right
// shapes (3/2-power plate currents, exponential diodes, seventh-power core
// saturation with play hysteresis), not the plug-in's valve models.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dk/net.h"
#include "dk/runner.h"

namespace dkshape {

enum Kind { TRIODE = 0, PENTODE = 1, DIODE = 2, CORE = 3 };

// softplus with knee width w: w log(1 + exp(x / w)), and its derivative
inline double softplus(double x, double w, double& d) {
    const double t = x / w;
    if (t > 30) {
        d = 1.0;
        return x;
    }
    if (t < -30) {
        const double e = std::exp(t);
        d = e;
        return w * e;
    }
    const double e = std::exp(t);
    d = e / (1.0 + e);
    return w * std::log1p(e);
}

// 3/2-power law G * softplus(x)^1.5 and its derivative
inline double pow15(double x, double G, double w, double& d) {
    double ds;
    const double s = softplus(x, w, ds);
    const double r = std::sqrt(s);
    d = 1.5 * G * r * ds;
    return G * s * r;
}

// Device function. Port orders: triode (grid-cathode, plate-cathode);
// pentode (grid-cathode, screen-cathode, plate-cathode); diode and core 1 port.
inline void devFn(const dk::Dev& dev, const double* v, double* i, double* J) {
    switch (dev.kind) {
        case TRIODE: {
            const double mu = 100.0;
            double dg, da;
            const double ig = pow15(v[0], 2e-4, 0.2, dg);                   // grid current
            const double ia = pow15(v[0] + v[1] / mu + 0.5, 1.2e-3, 0.5, da);  // plate current
            i[0] = ig;
            i[1] = ia;
            J[0] = dg;
            J[1] = 0.0;
            J[2] = da;
            J[3] = da / mu;
            break;
        }
        case PENTODE: {
            const double mu = 8.0, s = dev.scale;
            double dg, dk;
            const double ig = pow15(v[0], 1e-3, 0.2, dg);
            const double ik = pow15(v[0] + v[1] / mu, 1.5e-3, 1.0, dk);
            // plate share f(va) = 1 - exp(-softplus(va) / 20)
            double dsp;
            const double sp = softplus(v[2], 2.0, dsp);
            const double e = std::exp(-sp / 20.0);
            const double f = 1.0 - e, df = e / 20.0 * dsp;
            i[0] = ig;
            i[1] = s * ik * (1.0 - f);
            i[2] = s * ik * f;
            J[0] = dg;
            J[1] = 0.0;
            J[2] = 0.0;
            J[3] = s * dk * (1.0 - f);
            J[4] = s * dk * (1.0 - f) / mu;
            J[5] = -s * ik * df;
            J[6] = s * dk * f;
            J[7] = s * dk * f / mu;
            J[8] = s * ik * df;
            break;
        }
        case DIODE: {
            const double Is = 1e-9, nVt = 0.05;
            const double t = v[0] / nVt;
            if (t > 60.0) {  // linear continuation keeps the current finite
                const double e = std::exp(60.0);
                i[0] = Is * (e * (1.0 + t - 60.0) - 1.0);
                J[0] = Is * e / nVt;
            } else {
                const double e = std::exp(t);
                i[0] = Is * (e - 1.0);
                J[0] = Is * e / nVt;
            }
            break;
        }
        case CORE: {
            const double a = 40.0, b = 2.0, h = 0.02;  // volt-seconds
            const double dl = (v[0] + dev.vPrev) * dev.halfT;
            const double lam = dev.flux + dl;
            const double u = lam / b;
            const double u6 = u * u * u * u * u * u;
            double cur = lam / a * u6;
            double der = 7.0 * u6 / a;
            const double g = h / (3.0 * a);
            for (int k = 0; k < dev.nPlay; ++k) {
                const double pk = std::max(std::min(dev.play[k] + dl, dev.lim[k]), -dev.lim[k]);
                cur += g * (pk - lam);
                if (std::fabs(dev.play[k] + dl) < dev.lim[k]) der += g;
                der -= g;
            }
            i[0] = cur;
            J[0] = der * dev.halfT;
            break;
        }
        default:
            for (int k = 0; k < dev.np; ++k) {
                i[k] = 0.0;
                for (int c = 0; c < dev.np; ++c) J[k * dev.np + c] = 0.0;
            }
    }
}

struct Circuit {
    dk::Net net;
    std::vector<dk::Dev> devs;
    std::vector<int> groupOf;
};

inline dk::Dev makeDev(int kind, int port, int np) {
    dk::Dev d;
    d.kind = kind;
    d.port = port;
    d.np = np;
    return d;
}

// Inputs: 0 audio, 1 and 2 the two mains phases, 3 and 4 unused (present so
// that nu = 6), 5 the bias supply.
inline Circuit build() {
    Circuit c;
    dk::Net& n = c.net;
    // supply: full-wave rectifier, reservoir, choke, filter chain, rails
    n.src("ac1", 2.0, 1);
    n.src("ac2", 2.0, 2);
    const int d1 = n.port("ac1", "B1");
    const int d2 = n.port("ac2", "B1");
    n.c("B1", "0", 50e-6);
    n.r("B1", "0", 220e3);
    n.coupled({{"B1", "ch"}}, dk::Mat{1, 1, {5.0}});  // choke
    n.r("ch", "B2", 60);
    n.c("B2", "0", 50e-6);
    n.r("B2", "B3", 2.2e3);
    n.c("B3", "0", 22e-6);
    n.r("B3", "R260", 10e3);
    n.c("R260", "0", 22e-6);
    n.r("R260", "R252", 10e3);
    n.c("R252", "0", 22e-6);
    n.r("R252", "R240", 10e3);
    n.c("R240", "0", 22e-6);
    n.r("R240", "0", 100e3);
    // bias supply
    n.src("bias", 1e3, 5);
    n.c("bias", "0", 47e-6);
    // input and phase inverter (long-tailed pair)
    n.src("in", 1e3, 0);
    n.c("in", "0", 100e-12);
    n.c("in", "gA", 22e-9);
    n.r("gA", "tail", 1e6);
    n.r("gB", "tail", 1e6);
    n.c("gB", "0", 100e-9);
    n.r("k", "tail", 470);
    n.r("tail", "0", 10e3);
    n.r("B3", "pa", 82e3);
    n.r("B3", "pb", 100e3);
    const int t1 = n.port("gA", "k");
    n.port("pa", "k");
    const int t2 = n.port("gB", "k");
    n.port("pb", "k");
    // coupling to the output grids
    n.c("pa", "g5", 22e-9);
    n.r("g5", "bias", 220e3);
    n.c("pb", "g6", 22e-9);
    n.r("g6", "bias", 220e3);
    // output pentodes, screens from B2
    n.r("B2", "s5", 1e3);
    n.r("B2", "s6", 1e3);
    n.c("s5", "0", 1e-6);
    n.c("s6", "0", 1e-6);
    const int p5 = n.port("g5", "0");
    n.port("s5", "0");
    n.port("a5", "0");
    const int p6 = n.port("g6", "0");
    n.port("s6", "0");
    n.port("a6", "0");
    // output transformer: two primary halves from B1, one 8-ohm secondary
    const double Lp = 20.0, k = 0.995, Ls = Lp / 900.0, M = k * std::sqrt(Lp * Ls);
    n.coupled({{"B1", "a5"}, {"B1", "a6"}, {"s8", "0"}},
              dk::Mat{3, 3, {Lp, -k * Lp, M, -k * Lp, Lp, -M, M, -M, Ls}});
    n.c("a5", "a6", 1e-9);
    const int core = n.port("a5", "a6");
    // speaker: voice coil, motional resonance, Zobel
    n.coupled({{"s8", "vc"}}, dk::Mat{1, 1, {0.5e-3}});
    n.r("vc", "mot", 6.0);
    n.r("mot", "0", 30.0);
    n.c("mot", "0", 400e-6);
    n.coupled({{"mot", "0"}}, dk::Mat{1, 1, {20e-3}});
    n.r("s8", "zb", 10.0);
    n.c("zb", "0", 10e-6);
    // global feedback with presence
    n.r("s8", "gB", 47e3);
    n.r("gB", "pr", 10e3);
    n.c("pr", "0", 100e-9);
    n.r("pr", "0", 1e6);
    n.iss.push_back(dk::IS{n.n("in"), 0, 3, 0.0});
    n.iss.push_back(dk::IS{n.n("in"), 0, 4, 0.0});
    // outputs: speaker, plates, rails
    n.out("s8", "0");
    n.out("a5", "a6");
    n.out("pa", "pb");
    n.out("R260", "0");
    n.out("R252", "0");
    n.out("R240", "0");

    c.devs.push_back(makeDev(TRIODE, t1, 2));
    c.devs.push_back(makeDev(TRIODE, t2, 2));
    c.devs.push_back(makeDev(PENTODE, p5, 3));
    c.devs.push_back(makeDev(PENTODE, p6, 3));
    dk::Dev cd = makeDev(CORE, core, 1);
    cd.integ = true;
    cd.nPlay = 6;
    for (int q = 0; q < 6; ++q) cd.lim[q] = (2 * q + 1) / 12.0 * 0.05;
    c.devs.push_back(cd);
    c.devs.push_back(makeDev(DIODE, d1, 1));
    c.devs.push_back(makeDev(DIODE, d2, 1));
    c.groupOf = {0, 0, 0, 0, 0, 1, 1};
    return c;
}

// The mains and bias inputs of sample number k at rate fs, plus the audio.
inline void inputs(double fs, long k, double audio, double* u) {
    const double ph = 2.0 * M_PI * 50.0 * static_cast<double>(k) / fs;
    const double vm = 420.0 * std::sin(ph);
    u[0] = audio;
    u[1] = vm;
    u[2] = -vm;
    u[3] = 0.0;
    u[4] = 0.0;
    u[5] = -36.0;
}

// A runner prepared as the power amplifier prepares its own:
// defaults with reuseBig on and contract 0.1.
inline void setup(dk::Runner& run, const Circuit& c, const dk::Sys& sys) {
    dk::Options o;
    o.reuseBig = true;
    o.contract = 0.1;
    run = dk::Runner(o);
    run.devs = c.devs;
    run.devFn = &devFn;
    run.groupOf = c.groupOf;
    run.set(sys);
}

}  // namespace dkshape
