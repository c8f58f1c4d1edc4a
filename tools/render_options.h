#pragma once
// Command line of vex-render.

#include <cstdint>
#include <string>
#include <vector>

#include "host/clap_host.h"

namespace vexrender {

// One --set: key is a parameter's name or its decimal id.
struct ParamSetting {
    std::string key;
    std::string text;
};

struct RenderOptions {
    std::string pluginPath;  // empty: the plug-in built next to the renderer
    std::vector<ParamSetting> settings;
    std::string stateIn;
    std::string stateOut;
    std::string presetIn;   // a preset's name or file, applied before stateIn
    std::string presetOut;  // the tone written as a preset file after rendering
    bool listParams = false;
    bool listPresets = false;
    bool keepLatency = false;
    bool quiet = false;
    bool help = false;
    uint32_t blockSize = 256;
    int threads = 0;  // workers of the host thread pool offered to the plug-in
    std::string input;  // empty: the built-in demo riff
    std::string output;
    std::string editorPng;  // a picture of the editor for the setting
    uint32_t editorWidth = 1200;
    bool editorWidthGiven = false;
};

vexhost::Status parseArguments(int argc, const char* const* argv, RenderOptions& options);
const char* usageText();

}  // namespace vexrender
