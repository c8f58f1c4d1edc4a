#include "linear/speaker_response.h"

#include <cmath>
#include <complex>

namespace vex {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double T1 = 0.004653653306780565;   // 1 / (2 pi 34.2 Hz): driver resonance
constexpr double T2 = 0.0031830988618379067;  // 1 / (2 pi 50 Hz): port tuning
constexpr double W0 = 25132.741228718343;     // 2 pi 4 kHz: cone break-up
constexpr double W0SQ = 631654681.6697189;

// Vented box: driver (Q 0.34) and port (Q 7) resonators coupled through the
// box compliance ratio 56/13; a fourth-order high-pass in w.
double ventedBox(double w) {
    const double I = 1.0 - T1 * T1 * w * w;
    const double W = 1.0 - T2 * T2 * w * w;
    const double v = T1 * w / 0.34;
    const double k = T2 * w / 7.0;
    const double D = std::abs(std::complex<double>(I * W - v * k - (56.0 / 13.0) * T2 * T2 * w * w, W * v + I * k));
    return T1 * T1 * T2 * T2 * w * w * w * w / D;
}

}  // namespace

double speakerMag(double f) {
    const double w = 2.0 * PI * f;
    const double coil = 1.0 / std::abs(std::complex<double>(1.0, w * 3.3e-4 / 6.15));
    const double cone = W0SQ / std::abs(std::complex<double>(W0SQ - w * w, w * W0 / 0.7));
    return ventedBox(w) * coil * cone;
}

}  // namespace vex
