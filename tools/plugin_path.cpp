/*
 * Picks a plug-in file when none is named: candidates() builds up to three paths in order of
 * preference, and defaultPluginPath returns the first that is a regular file.
 */
#include "tools/plugin_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vexrender {

namespace {

constexpr const char PLUGIN_FILE[] = "vex50.clap";

std::vector<std::string> candidates() {
    std::vector<std::string> list;
    // An empty build-time path adds no candidate.
    if (const std::string built = VEX_RENDER_BUILT_PLUGIN; !built.empty()) list.push_back(built);
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // E.g. /x/build/bin/vex-render gives /x/build/plugin/vex50.clap; if the link can't be read,
    // this candidate is dropped.
    if (!error) list.push_back((exe.parent_path().parent_path() / "plugin" / PLUGIN_FILE).string());
    if (const char* home = std::getenv("HOME")) list.push_back(std::string(home) + "/.clap/" + PLUGIN_FILE);
    return list;
}

}  // namespace

std::string defaultPluginPath() {
    const std::vector<std::string> list = candidates();
    for (const std::string& path : list) {
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    // The list is empty only when all three sources failed; the bare file name is then returned.
    return list.empty() ? PLUGIN_FILE : list.front();
}

}  // namespace vexrender
