/*
 * Closed-form Dempwolf plate law and grid law, computed with exp and log on every call instead of
 * the lookup tables, as a reference for the table paths.
 */
#include "valves/triode.h"

namespace b15 {

void dempwolfClosed(const TriodeD& td, double vgk, double vpk, double out[3]) {
    const TriodeD& t = td;  // the closed form for every f, never the table
    out[0] = out[1] = out[2] = 0.0;
    if (!(vpk > 0.0)) return;
    const double f = t.kc * (vpk / t.mu + vgk);
    if (!(f >= -40.0)) return;
    double Ik, gk;
    cathodeClosed(t, f, Ik, gk);
    const double w = std::exp(-vpk);
    out[0] = (1.0 - w) * Ik;
    out[1] = (1.0 - w) * gk;
    // Chain rule: Ik depends on vpk through f, which gives gk/mu, and the onset factor 1 - w adds
    // w * Ik.
    out[2] = (gk / t.mu) * (1.0 - w) + Ik * w;
}

void gridCurrentClosed(double vgk, double& ig, double& dig) {
    const double b = GRID_CG * vgk;
    if (!(b >= -30.0)) {
        ig = dig = 0.0;
        return;
    }
    double s, sg;
    softplusSigmoid(b, s, sg);
    const double q = s / GRID_CG;
    const double qx1 = std::exp((GRID_XI - 1.0) * std::log(q));
    ig = GRID_GG * qx1 * q;
    // d/dvgk of Gg q^xi, where dq/dvgk = sigma(b), gives Gg xi q^(xi-1) sg.
    dig = GRID_GGXI * qx1 * sg;
}

}  // namespace b15
