// Hand-over from the preamp to the reverb and the power amplifier, and the
// sag of the preamp supplies that the power amplifier's rails report back.
#include "poweramp/pa_cache.h"
#include "preamp/amp.h"
#include "reverb/reverb_circuit.h"

namespace vex {

namespace {
// Speaker volts to the plug-in's digital full scale.
constexpr double kPaOutScale = 0.00579406058;
}  // namespace

double Amp::paSub(double y, int n) {
    paSum += y;
    if (++paCount < n) return paOut;
    double u = paSum / n;
    if (rev) u += rev->step(u);
    const double drawn[3] = {secs[1].x[0] - iRail[0], secs[2].x[0] + secs[3].x[0] - iRail[1],
                             secs[4].x[0] + secs[4].x[1] + secs[4].x[3] - iRail[2]};
    double sag[3];
    const double out = pa->run(u, drawn, sag);
    paSum = 0;
    paCount = 0;
    supply[0] = UB[0] + sag[0];
    supply[1] = supply[2] = UB[1] + sag[1];
    supply[3] = UB[3] + sag[2];
    paOut = out * kPaOutScale;
    return paOut;
}

}  // namespace vex
