// Hand-over from the preamp to the reverb and the power amplifier, and the
// sag of the preamp supplies that the power amplifier's rails report back.
#include "core/nl_core.h"

namespace vex {

namespace {
// Speaker volts to the plug-in's digital full scale.
constexpr double kPaOutScale = 0.00579406058;
}  // namespace

double NlCore::paSub(double y, int n) {
    paSum += y;
    if (++paCount < n) return paOut;
    double u = paSum / n;
    u += reverb.step(u);
    double drawn[3];
    amp.railDraw(drawn);
    double sag[3];
    const double out = padk.run(u, drawn, sag);
    paSum = 0;
    paCount = 0;
    amp.supply[0] = UB[0] + sag[0];
    amp.supply[1] = amp.supply[2] = UB[1] + sag[1];
    amp.supply[3] = UB[3] + sag[2];
    paOut = out * kPaOutScale;
    return paOut;
}

}  // namespace vex
