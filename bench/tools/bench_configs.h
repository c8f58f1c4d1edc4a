#pragma once
// The configurations the benchmark measures: parameter values, host rate and
// the kind of input each one runs on.
#include <string>
#include <utility>
#include <vector>

namespace vexbench {

enum class Input {
    Identical,  // the same signal on both channels (one engine runs)
    Differing,  // the second channel differs (two engines run)
    Silence,    // idle: measured after 2.5 s of silence
};

struct Config {
    std::string name;
    std::vector<std::pair<int, double>> params;  // parameter id, value
    double rate = 48000.0;
    Input input = Input::Identical;
};

const std::vector<Config>& configs();

}  // namespace vexbench
