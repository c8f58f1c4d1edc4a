#pragma once
// The plug-in's parameter ids: the CLAP parameter id of each control, which
// is also its index in the parameter table (PD, plugin/params.cpp, one row
// per id in this order) and its key in a saved state. Hosts store these ids
// in their projects, so an id never changes meaning: new parameters take
// new ids at the end.
//
// Plain names (no scoped enum) so that an id indexes an array and converts
// to a clap_id as it stands.

inline constexpr int N_PARAMS = 31;

enum ParamId : int {
    P_INPUT_JACK = 0,      // HIGH or LOW input jack
    P_CHANNEL = 1,         // preamp 1 or preamp 2
    P_VOLUME1 = 2,         // preamp 1 volume
    P_VOLUME2 = 3,         // preamp 2 volume
    P_LEVEL1 = 4,          // preamp 1 level, after its extra gain stage
    P_TREBLE = 5,          // tone stack
    P_MIDDLE = 6,          // tone stack
    P_BASS = 7,            // tone stack
    P_MASTER = 8,          // master volume
    P_MID_BOOST = 9,       // switch S105
    P_TOP_BOOST = 10,      // switch S104
    P_BASS_BOOST = 11,     // the bass pot's pull switch
    P_BASS_MOD = 12,       // the C2 C3 C14 modification
    P_SIGNAL_TAP = 13,     // preamp only, or on through FX loop and power amp
    P_TAPER = 14,          // law of the volume, treble and bass pots
    P_OUTPUT_LEVEL = 15,   // dB after the amp
    P_DISTORTION = 16,     // valve models, or the linear amp
    P_INST_LEVEL = 17,     // instrument peak level, mV
    P_OVERSAMPLING = 18,   // 1x, 2x, 4x
    P_PRESENCE = 19,       // acts in the power amp
    P_TUBE_V101 = 20,      // valve type of V101 (V102 and V103 follow)
    P_TUBE_V102 = 21,      // valve type of V102
    P_TUBE_V103 = 22,      // valve type of V103
    P_SPEAKER = 23,        // speaker and cabinet response
    P_SOFT = 24,           // the C3 at V101B removed
    P_LATE = 25,           // the 2.2 MOhm before the preamp 2 volume
    P_MISMATCH = 26,       // power valve mismatch, %
    P_ECO = 27,            // at 2x, the power amp at the base rate
    P_REVERB = 28,         // reverb level
    P_REVERB_NONLIN = 29,  // spring tank nonlinearity, 0 = linear
    P_INPUT_REF = 30,      // automatic peak reference, or 0 dBFS fixed
};

static_assert(P_INPUT_REF + 1 == N_PARAMS, "every id has a name");
