/*
 * Parses vex-live's command line into LiveOptions and holds its usage text. Arguments are read in
 * one pass: flags set booleans, and each value option first checks that an argument follows it.
 * --seconds and --width validate their value, and --set splits its value at the first '='. The
 * first bad argument ends the parse with a failure naming it, and nothing after it is read.
 */
#include "live/live_options.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vexlive {

using vexhost::failure;
using vexhost::Status;

namespace {

// The whole text must be the number: trailing text, inf, nan, zero or a negative fail. Example:
// "2.5" passes, "2.5s" stops at 's' and fails.
bool readSeconds(const std::string& text, double& seconds) {
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, seconds);
    return parsed.ec == std::errc() && parsed.ptr == end && std::isfinite(seconds) && seconds > 0.0;
}

// 600 to 2600 inclusive; a sign or trailing text fails. Example: "1200" passes, "599" fails.
bool readWidth(const std::string& text, uint32_t& width) {
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, width);
    return parsed.ec == std::errc() && parsed.ptr == end && width >= 600 && width <= 2600;
}

Status readSetting(const std::string& text, LiveOptions& options) {
    // Split at the first '=', so "a=b=c" sets a to "b=c"; an empty value is kept, an empty name
    // refused.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return failure("--set takes NAME=VALUE, not \"" + text + "\"");
    options.settings.push_back({text.substr(0, eq), text.substr(eq + 1)});
    return {};
}

}  // namespace

Status parseLiveArguments(int argc, const char* const* argv, LiveOptions& options) {
    // Starts at 1, past the program's name.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // hasValue tells whether argv[i + 1] exists; the value lambda returns it and advances i
        // past it.
        const bool hasValue = i + 1 < argc;
        auto value = [&]() { return std::string(argv[++i]); };
        // --help only sets a flag; parsing goes on, so a later bad option still fails.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--connect") {
            options.connect = true;
        } else if (arg == "--no-gui") {
            options.noGui = true;
        } else if (arg == "--stereo-in") {
            options.stereoIn = true;
        } else if (arg == "--print-midi-map") {
            options.printMidiMap = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else if (!hasValue && (arg == "--play" || arg == "--seconds" || arg == "--report" || arg == "--state" ||
                                 arg == "--preset" || arg == "--midi-map" || arg == "--set" || arg == "--plugin" ||
                                 arg == "--width")) {
            return failure(arg + " needs a value");
        } else if (arg == "--play") {
            options.playFile = value();
        } else if (arg == "--seconds") {
            // Validates argv[i + 1] in place and advances past it only on success.
            if (!readSeconds(argv[i + 1], options.seconds)) return failure("--seconds takes a positive number");
            ++i;
        } else if (arg == "--report") {
            options.reportPath = value();
        } else if (arg == "--state") {
            options.statePath = value();
        } else if (arg == "--preset") {
            options.preset = value();
        } else if (arg == "--midi-map") {
            options.midiMapPath = value();
        } else if (arg == "--set") {
            if (Status s = readSetting(value(), options); !s) return s;
        } else if (arg == "--plugin") {
            options.pluginPath = value();
        } else if (arg == "--width") {
            if (!readWidth(argv[i + 1], options.width)) return failure("--width takes 600 to 2600 pixels");
            ++i;
        } else {
            // Anything unmatched, including a stray value, is refused.
            return failure("unknown option \"" + arg + "\" (see --help)");
        }
    }
    return {};
}

const char* liveUsageText() {
    return "usage: vex-live [options]\n"
           "Plays the amp live as the JACK client \"vex50\", with its editor in a window.\n"
           "  --connect           connect the first physical capture port to the input and\n"
           "                      the outputs to the first physical playback pair\n"
           "  --stereo-in         two input ports instead of one\n"
           "  --play FILE         loop an audio file into the input instead of the ports\n"
           "  --no-gui            no window (no display needed)\n"
           "  --width W           the editor's width in pixels, 600 to 2600\n"
           "  --state FILE        the settings file (default $XDG_CONFIG_HOME/vex50/live.state),\n"
           "                      restored at start and saved on exit\n"
           "  --preset NAME|FILE  start from a preset\n"
           "  --set NAME=VALUE    set a parameter by name or id (after the settings file)\n"
           "  --midi-map FILE     the foot controller's map (default $XDG_CONFIG_HOME/vex50/midi.map,\n"
           "                      else the built-in map)\n"
           "  --print-midi-map    print the map in force and exit\n"
           "  --seconds S         stop after S seconds of audio\n"
           "  --report FILE       write the run's figures as one JSON line to FILE\n"
           "  -v, --verbose       print each parameter change from the editor or the controller\n"
           "  --plugin PATH       the .clap file to host\n"
           "  -h, --help          this text\n";
}

}  // namespace vexlive
