#pragma once
// Where vex-live keeps its files, and the plug-in's state in a file: read
// and checked at start, written under a temporary name and renamed on exit,
// so a crash never leaves half a file.

#include <string>

#include "host/clap_host.h"

namespace vexlive {

// $XDG_CONFIG_HOME/vex50, else ~/.config/vex50.
std::string configDir();
std::string defaultStatePath();
std::string defaultMidiMapPath();

enum class StateLoad { loaded, missing, broken };

// Loads the state saved in path into the instance. A missing file leaves
// the defaults quietly; a file that is not a state of this plug-in leaves
// the defaults too, is renamed to path + ".broken" and why is in problem.
StateLoad loadStateFile(vexhost::Instance& instance, const std::string& path, std::string& problem);
// Creates the folder when needed.
vexhost::Status saveStateFile(const vexhost::Instance& instance, const std::string& path);

}  // namespace vexlive
