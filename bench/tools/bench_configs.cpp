#include "bench/tools/bench_configs.h"

namespace vexbench {

namespace {

// Parameter ids used here.
constexpr int TAP = 13;
constexpr int DISTORTION = 16;
constexpr int OVERSAMPLING = 18;
constexpr int ECO = 27;
constexpr int REVERB = 28;

}  // namespace

// Defaults: 2x, signal tap "Amp", reverb 0, stock values otherwise.
const std::vector<Config>& configs() {
    static const std::vector<Config> list = {
        {"default (2x, tap Amp, reverb 0)", {}},
        {"1x", {{OVERSAMPLING, 0}}},
        {"2x eco", {{ECO, 1}}},
        {"4x", {{OVERSAMPLING, 2}}},
        {"tap Preamp", {{TAP, 0}}},
        {"reverb 5", {{REVERB, 5}}},
        {"tube distortion off", {{DISTORTION, 0}}},
        {"stereo, channels differ", {}, 48000.0, Input::Differing},
        {"host rate 96 kHz", {}, 96000.0},
        {"idle after silence", {}, 48000.0, Input::Silence},
    };
    return list;
}

}  // namespace vexbench
