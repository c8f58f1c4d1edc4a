#pragma once
// vex::Target, the complete description of what an
// engine must simulate. A plain, trivially copyable record copied with memcpy
// and compared byte for byte (its `parts` member); Plugin::target (plugin/)
// zeroes the whole record, padding included, before filling it.
#include <cstdint>
#include <type_traits>

#include "circuit/parts.h"

namespace vex {

struct Target {
    Parts parts{Parts::Zero};      // component values (all 0 until filled)
    Setting setting{};             // control settings
    bool tapAmp = false;           // signal taken after the power amplifier
    std::int32_t taper = 0;        // 0 Log 15 %, 1 Log 10 %, 2 Linear (display only)
    double instLevel = 0.1;        // instrument peak volts for an input of 1.0
    bool distortion = false;       // nonlinear core (true) or linear core
    std::int32_t os = 2;           // oversampling of the nonlinear core: 1, 2, 4
    bool speaker = false;          // speaker simulation on
    double mismatch = 0.0;         // power-tube mismatch as a fraction
    bool eco = false;              // with 2x, power amplifier at the base rate
    double reverb = 0.0;           // reverb amount 0..1
    bool reverbLinear = false;     // reverb tank linear
    double reverbNonlin = 5.0;     // reverb tank nonlinearity 0..10
};

static_assert(std::is_trivially_copyable_v<Target>);
static_assert(std::is_standard_layout_v<Target>);

}  // namespace vex
