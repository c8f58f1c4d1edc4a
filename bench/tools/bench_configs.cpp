#include "bench/tools/bench_configs.h"

#include "clap/vex_params.h"

namespace vexbench {

// Defaults: 2x, signal tap "Amp", reverb 0, stock values otherwise. The
// hottest setting turns every front-panel knob but the reverb to its top.
const std::vector<Config>& configs() {
    static const std::vector<Config> list = {
        {"default (2x, tap Amp, reverb 0)", {}},
        {"1x", {{P_OVERSAMPLING, 0}}},
        {"2x eco", {{P_ECO, 1}}},
        {"4x", {{P_OVERSAMPLING, 2}}},
        {"tap Preamp", {{P_SIGNAL_TAP, 0}}},
        {"reverb 5", {{P_REVERB, 5}}},
        {"every knob at 10",
         {{P_VOLUME1, 10}, {P_VOLUME2, 10}, {P_LEVEL1, 10}, {P_TREBLE, 10}, {P_MIDDLE, 10}, {P_BASS, 10},
          {P_MASTER, 10}, {P_PRESENCE, 10}}},
        {"tube distortion off", {{P_DISTORTION, 0}}},
        {"stereo, channels differ", {}, 48000.0, Input::Differing},
        {"host rate 96 kHz", {}, 96000.0},
        {"idle after silence", {}, 48000.0, Input::Silence},
    };
    return list;
}

}  // namespace vexbench
