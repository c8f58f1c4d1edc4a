/*
 * Parses vex-render's command line into RenderOptions. parseArguments walks argv once. Words not
 * starting with '-', and every word after "--", collect as positionals. Value options take their
 * value inline or from the next word through takeValue and are applied by applyValueOption; every
 * other dash word is a flag for applyFlag. Only after the loop does assignPositionals place the
 * file words and check combinations, so those checks see every option whatever its order. The
 * first error stops parsing and is returned as a Status.
 */
#include "tools/render_options.h"

#include <charconv>
#include <cstring>

#include "host/editor_snapshot.h"

namespace vexrender {

namespace {

// Upper bound for --block, the same as in the error text.
constexpr uint32_t MAX_BLOCK = 65536;

using vexhost::failure;
using vexhost::Status;

// The whole text must be the number: "256" is taken, while "0", "65537", "256k" and "" are
// refused; blockSize is left unchanged on failure.
Status parseBlockSize(const std::string& text, uint32_t& blockSize) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    if (parsed.ec != std::errc() || parsed.ptr != end || value < 1 || value > MAX_BLOCK)
        return failure("block size \"" + text + "\" is not a whole number from 1 to 65536");
    blockSize = value;
    return {};
}

// 0 means no thread pool is offered, and 64 is the most allowed.
Status parseThreads(const std::string& text, int& threads) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    if (parsed.ec != std::errc() || parsed.ptr != end || value < 0 || value > 64)
        return failure("thread count \"" + text + "\" is not a whole number from 0 to 64");
    threads = value;
    return {};
}

// The range comes from the snapshot limits; editorWidthGiven records that --width was used, so
// assignPositionals can require --editor-png.
Status parseEditorWidth(const std::string& text, RenderOptions& options) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    if (parsed.ec != std::errc() || parsed.ptr != end || value < vexhost::SNAPSHOT_MIN_WIDTH ||
        value > vexhost::SNAPSHOT_MAX_WIDTH)
        return failure("editor width \"" + text + "\" is not a whole number from 600 to 2600");
    options.editorWidth = value;
    options.editorWidthGiven = true;
    return {};
}

// Splits at the first '=', so a value may itself contain '=': "Mode=a=b" gives key "Mode" and text
// "a=b". An empty key is refused; an empty value is kept and left to the plug-in to read.
Status parseSetting(const std::string& text, std::vector<ParamSetting>& settings) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return failure("--set \"" + text + "\" is not of the form NAME=VALUE or ID=VALUE");
    settings.push_back({text.substr(0, eq), text.substr(eq + 1)});
    return {};
}

// Options taking a value accept both "--opt VALUE" and "--opt=VALUE".
Status takeValue(const std::string& name, const std::string& inlineValue, bool hasInline, int argc,
                 const char* const* argv, int& i, std::string& value) {
    // An inline value may be empty: "--plugin=" gives an empty path.
    if (hasInline) {
        value = inlineValue;
        return {};
    }
    if (i + 1 >= argc) return failure("option " + name + " needs a value");
    // The next word is taken even if it starts with '-': "--plugin --quiet" makes "--quiet" the
    // plug-in path.
    value = argv[++i];
    return {};
}

// A repeated option overwrites its earlier value, except --set, which adds one setting per use.
Status applyValueOption(const std::string& name, const std::string& value, RenderOptions& options) {
    if (name == "--plugin") options.pluginPath = value;
    else if (name == "--set") return parseSetting(value, options.settings);
    else if (name == "--state") options.stateIn = value;
    else if (name == "--save-state") options.stateOut = value;
    else if (name == "--preset") options.presetIn = value;
    else if (name == "--save-preset") options.presetOut = value;
    else if (name == "--block") return parseBlockSize(value, options.blockSize);
    else if (name == "--threads") return parseThreads(value, options.threads);
    else if (name == "--editor-png") options.editorPng = value;
    else if (name == "--width") return parseEditorWidth(value, options);
    return {};
}

// Must list exactly the names that applyValueOption handles; a name missing here would go to
// applyFlag and be refused as unknown.
bool isValueOption(const std::string& name) {
    return name == "--plugin" || name == "--set" || name == "--state" || name == "--save-state" || name == "--block" ||
           name == "--threads" || name == "--editor-png" || name == "--width" || name == "--preset" ||
           name == "--save-preset";
}

Status applyFlag(const std::string& name, RenderOptions& options) {
    if (name == "--list-params") options.listParams = true;
    else if (name == "--list-presets") options.listPresets = true;
    else if (name == "--keep-latency") options.keepLatency = true;
    else if (name == "--quiet" || name == "-q") options.quiet = true;
    else if (name == "--help" || name == "-h") options.help = true;
    else return failure("unknown option " + name + " (see --help)");
    return {};
}

Status assignPositionals(const std::vector<std::string>& positionals, RenderOptions& options) {
    // One file word is the output; two are input then output, e.g. "in.flac out.wav".
    if (positionals.size() > 2) return failure("too many file arguments (see --help)");
    if (positionals.size() == 2) options.input = positionals[0];
    if (!positionals.empty()) options.output = positionals.back();
    // Checked only here, because --width may come before --editor-png.
    if (options.editorWidthGiven && options.editorPng.empty()) return failure("--width needs --editor-png");
    // An output may be omitted only when another job was asked for: a list, a picture, a preset to
    // save or help. --save-state alone is not enough.
    if (options.output.empty() && !options.listParams && !options.listPresets && options.editorPng.empty() &&
        options.presetOut.empty() && !options.help)
        return failure("no output file given (see --help)");
    return {};
}

}  // namespace

Status parseArguments(int argc, const char* const* argv, RenderOptions& options) {
    std::vector<std::string> positionals;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" or any word without a leading dash is a file name.
        if (onlyFiles || arg.size() < 2 || arg[0] != '-') {
            positionals.push_back(arg);
            continue;
        }
        // After "--", even "-take.wav" is treated as a file name.
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        // "--block=512" gives name "--block" and value "512"; "-q=1" gives name "-q", which is
        // then refused as taking no value.
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        if (!isValueOption(name)) {
            if (eq != std::string::npos) return failure("option " + name + " takes no value");
            if (Status s = applyFlag(name, options); !s) return s;
            continue;
        }
        std::string value;
        const bool hasInline = eq != std::string::npos;
        if (Status s = takeValue(name, hasInline ? arg.substr(eq + 1) : "", hasInline, argc, argv, i, value); !s)
            return s;
        if (Status s = applyValueOption(name, value, options); !s) return s;
    }
    return assignPositionals(positionals, options);
}

// Printed for --help; main writes it to stdout and exits 0.
const char* usageText() {
    return "usage: vex-render [options] [input] output.wav\n"
           "       vex-render [options] --editor-png FILE [--width W]\n"
           "\n"
           "Runs an audio file (any format libsndfile reads, mono or stereo, any sample\n"
           "rate) through the plug-in and writes a 32-bit float WAV file. Without an\n"
           "input file it renders a built-in ten-second guitar riff at 48 kHz.\n"
           "\n"
           "options:\n"
           "  --plugin PATH        the .clap file (default: vex50.clap of this build)\n"
           "  --set NAME=VALUE     set a parameter by name, e.g. --set \"Treble=7\"\n"
           "  --set ID=VALUE       set a parameter by id, e.g. --set 20=4\n"
           "                       values are read by the plug-in, as its own texts\n"
           "  --state FILE         load a saved plug-in state before the --set options\n"
           "  --save-state FILE    write the plug-in state after rendering\n"
           "  --preset NAME|FILE   load a preset (by name, or a .vexpreset file) before\n"
           "                       --state and the --set options\n"
           "  --save-preset FILE   write the tone as a .vexpreset file after rendering\n"
           "  --list-presets       print name, category and origin of every preset\n"
           "                       (output file then optional)\n"
           "  --list-params        print id, name, range, default and current value of\n"
           "                       every parameter (output file then optional)\n"
           "  --editor-png FILE    draw the plug-in's editor for the setting into a PNG\n"
           "                       file (output file then optional)\n"
           "  --width W            width of that picture in pixels, 600 to 2600\n"
           "                       (default 1200; the height follows the panel)\n"
           "  --block N            frames per process call (default 256)\n"
           "  --threads N          offer the plug-in a host thread pool of N workers\n"
           "                       (default 0: none); the output is the same\n"
           "  --keep-latency       keep the plug-in's latency at the start of the output\n"
           "  -q, --quiet          no progress bar\n"
           "  -h, --help           this text\n";
}

}  // namespace vexrender
