#include "live/settings_files.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "tools/temp_file.h"

namespace vexlive {

using vexhost::failure;
using vexhost::Status;

namespace {

bool isInteger(const std::string& text) {
    long value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}

bool isNumber(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end && std::isfinite(value);
}

// The plug-in reads any text tolerantly (unknown keys skipped, parameters a
// state lacks set to the values an older version sounded with), so a file
// that is no state at all would load as a strange setting. Only text of the
// shape the plug-in writes goes to it: at least one line, every line
// "integer=number". Empty when it has that shape, else what is wrong.
std::string shapeProblem(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    int number = 0, keys = 0;
    while (std::getline(lines, line)) {
        ++number;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !isInteger(line.substr(0, eq)) || !isNumber(line.substr(eq + 1)))
            return "line " + std::to_string(number) + " is not \"id=value\"";
        ++keys;
    }
    return keys > 0 ? std::string() : "it is empty";
}

std::string homeConfig() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config";
}

}  // namespace

std::string configDir() { return homeConfig() + "/vex50"; }
std::string defaultStatePath() { return configDir() + "/live.state"; }
std::string defaultMidiMapPath() { return configDir() + "/midi.map"; }

StateLoad loadStateFile(vexhost::Instance& instance, const std::string& path, std::string& problem) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return StateLoad::missing;
    std::string text;
    if (Status s = vexrender::readWholeFile(path, text); !s) {
        problem = s.message;
        return StateLoad::broken;
    }
    problem = shapeProblem(text);
    if (problem.empty()) {
        if (Status s = instance.loadState(text); s) return StateLoad::loaded;
        problem = "the plug-in refused it";
    }
    const std::string kept = path + ".broken";
    problem = path + " is not a saved state (" + problem + ")" +
              (std::rename(path.c_str(), kept.c_str()) == 0 ? "; kept as " + kept : std::string());
    return StateLoad::broken;
}

Status saveStateFile(const vexhost::Instance& instance, const std::string& path) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    if (error) return failure("cannot create " + folder.string() + ": " + error.message());
    std::string text;
    if (Status s = instance.saveState(text); !s) return s;
    return vexrender::writeFileAtomically(path, text);
}

}  // namespace vexlive
