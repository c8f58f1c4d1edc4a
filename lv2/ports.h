#pragma once
// The LV2 face of the plug-in: its URIs and the layout of its ports, shared
// by the adapter and by the program that writes the bundle's Turtle files.
//
// Control input ports come first and carry the parameter ids as their
// indices, so a port index is the CLAP id of its parameter. Then the latency
// output, the host's free-wheeling flag and the audio ports. Port symbols
// are stored in host sessions and presets: like parameter ids they never
// change (the bundle's writer derives them from the parameter names and a
// test pins them).

#include <cstdint>

#include "clap/vex_params.h"

namespace vexlv2 {

inline constexpr const char URI_STEREO[] = "http://quorvel.com/lv2/vex50";
// The same amp for a mono track: one input, both outputs carry the amp.
inline constexpr const char URI_MONO[] = "http://quorvel.com/lv2/vex50#mono";
inline constexpr const char URI_UI[] = "http://quorvel.com/lv2/vex50#ui";
// Key of the state text in LV2 state: the very text of the CLAP state.
inline constexpr const char URI_STATE_KEY[] = "http://quorvel.com/lv2/vex50#state";

inline constexpr const char BINARY[] = "vex50.so";

inline constexpr uint32_t PORT_LATENCY = N_PARAMS;
inline constexpr uint32_t PORT_FREEWHEEL = N_PARAMS + 1;
inline constexpr uint32_t PORT_AUDIO = N_PARAMS + 2;

// One LV2 plug-in of the bundle: the audio ports follow PORT_AUDIO, inputs
// first.
struct Variant {
    const char* uri;
    const char* nameSuffix;  // after the CLAP descriptor's name
    uint32_t inputs;
    uint32_t outputs;
};

inline constexpr Variant VARIANTS[] = {
    {URI_STEREO, "", 2, 2},
    {URI_MONO, " (mono in)", 1, 2},
};

inline constexpr uint32_t portCount(const Variant& v) { return PORT_AUDIO + v.inputs + v.outputs; }

}  // namespace vexlv2
