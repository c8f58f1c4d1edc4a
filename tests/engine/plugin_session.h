#pragma once
// The built plug-in driven through its real clap_entry: one instance,
// parameter values handed over as host events, audio in blocks.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/clap_host.h"

namespace e2e {

constexpr double RATE = 48000.0;
constexpr int BLOCK = 256;

// Parameter id -> value.
using Params = std::map<int, double>;

// Stereo audio, planar.
struct Stereo {
    std::vector<float> l, r;
};

// How the host drives the instance: live, as an audio interface does, or as
// a bounce (offline), where a switch completes in the call that brings it
// and no pause between calls counts as a stopped transport, so the output
// does not depend on how busy the machine is.
enum class Mode { RealTime, Offline };

class Session {
public:
    // Opens and activates an instance, with `initial` in force before the
    // activation builds the first core; ok() tells whether it worked.
    explicit Session(double rate = RATE, const Params& initial = {}, Mode mode = Mode::RealTime,
                     const vexhost::HostOptions& host = {});
    bool ok() const { return inst_ != nullptr; }
    vexhost::Instance& instance() { return *inst_; }

    // Renders the input block by block; params are sent with the block that
    // starts at sample `at` (0: the first block).
    Stereo render(const Stereo& in, const Params& params = {}, size_t at = 0);

private:
    std::unique_ptr<vexhost::Instance> inst_;
    vexhost::Audio32 block_, out_;
};

// The plug-in module every session of the test program opens.
std::shared_ptr<vexhost::Module> module();

std::vector<vexhost::EventBytes> events(const Params& params);

// A mono signal on both channels.
Stereo both(const std::vector<float>& x);

std::vector<float> sine(size_t n, double freq, double amp);
// Deterministic noise between 100 Hz and 5 kHz, peak about amp.
std::vector<float> bandNoise(size_t n, double amp);

}  // namespace e2e
