#pragma once
// Command line of vex-live.

#include <cstdint>
#include <string>
#include <vector>

#include "host/clap_host.h"
#include "tools/render_options.h"

namespace vexlive {

struct LiveOptions {
    std::string pluginPath;   // empty: the plug-in of this build, else ~/.clap
    std::string statePath;    // empty: $XDG_CONFIG_HOME/vex50/live.state
    std::string preset;       // a preset's name or file
    std::string midiMapPath;  // empty: $XDG_CONFIG_HOME/vex50/midi.map when it exists
    std::string playFile;
    std::string reportPath;
    std::vector<vexrender::ParamSetting> settings;
    double seconds = 0.0;  // 0: until closed or signalled
    uint32_t width = 0;    // editor width; 0: the plug-in's own
    bool noGui = false;
    bool stereoIn = false;
    bool connect = false;
    bool printMidiMap = false;
    bool verbose = false;
    bool help = false;
};

vexhost::Status parseLiveArguments(int argc, const char* const* argv, LiveOptions& options);
const char* liveUsageText();

}  // namespace vexlive
