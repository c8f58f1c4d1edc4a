/*
 * Builds the five valves from TUBE_MODELS once, inside a function-local static, and returns them
 * by index. Blending mixes a valve's own result with its partner's full result.
 */
#include "valves/tube.h"

#include <cmath>

namespace vex {

namespace {

struct Bank {
    Tube t[N_TUBE];
    Bank() {
        for (int k = 0; k < N_TUBE; ++k) {
            const TubeModel& m = TUBE_MODELS[k];
            Tube v;  // the default valve
            v.kp = m.kp;
            v.mu = m.mu;
            v.ex = m.ex;
            v.kg1 = m.kg1;
            v.kvb = m.kvb;
            v.index = k;
            v.model = m.model;
            // Gc = G / kc^gamma lets the table path form Ik as Gc * y.
            v.td = b15::TriodeD{m.G, m.kc, m.mu, m.gamma, m.G * std::pow(m.kc, -m.gamma)};
            v.gridScale = m.gridScale;
            v.muInv = 1.0 / v.td.mu;
            // Non-null only for gamma exactly 1.26. The Koren rows carry gamma 0, so they get no
            // table.
            v.phi = b15::dempwolfTable(v.td);
            t[k] = v;
        }
    }
};

}  // namespace

void Tube::blendToward(double vgk, double vpk, double out[3]) const {
    double o[3];
    other->tube(vgk, vpk, o);
    // Linear mix: blend 0 keeps the own law, and 1 gives the partner's result.
    out[0] += (o[0] - out[0]) * blend;
    out[1] += (o[1] - out[1]) * blend;
    out[2] += (o[2] - out[2]) * blend;
}

const Tube& tubeOf(int index) {
    static const Bank bank;
    // The unsigned cast turns negative indices into large ones, so any out-of-range index falls
    // back to entry 0.
    return bank.t[unsigned(index) < unsigned(N_TUBE) ? index : 0];
}

// Calling each accessor forces its static to be constructed now.
void buildValveBank() {
    (void)tubeOf(0);
    (void)b15::tabPhi126();
    (void)b15::tabGrid();
}

}  // namespace vex
