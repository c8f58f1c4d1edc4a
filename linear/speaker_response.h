#pragma once
// Magnitude response of the 15-inch speaker in its vented cabinet, as the
// editor's tone curve multiplies it in: a fourth-order vented-box high-pass
// (driver resonance 34.2 Hz, port tuning 50 Hz), the voice-coil inductance
// against its resistance, and the cone's break-up roll-off at 4 kHz.

namespace vex {

// |S(f)| for f in hertz (about 0.948 at 1 kHz).
double speakerMag(double f);

}  // namespace vex
