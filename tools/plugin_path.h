#pragma once
// Where the renderer finds the plug-in when no --plugin is given.

#include <string>

namespace vexrender {

// The first existing of: the path known when the renderer was built, the
// plug-in beside the executable's build folder (../plugin/vex50.clap), and
// ~/.clap/vex50.clap. With none present, the first candidate, so the error
// names a sensible place.
std::string defaultPluginPath();

}  // namespace vexrender
