#pragma once
// --list-presets, --preset and --save-preset: the presets as a host sees
// them, through the plug-in's preset-discovery factory, its preset-load
// extension and its parameters.

#include <cstdio>
#include <string>

#include "host/clap_host.h"

namespace vexrender {

// One line per preset the module's discovery offers: name, category and
// where it comes from ("factory" or the file).
vexhost::Status printPresetList(const vexhost::Module& module, std::FILE* out);
// Loads a preset file (a path that exists or ends in the preset
// extension), else the discovered preset of that name.
vexhost::Status loadPresetByNameOrFile(const vexhost::Module& module, vexhost::Instance& instance,
                                       const std::string& nameOrFile);
// Writes the instance's tone as a preset file named after the file.
vexhost::Status savePresetFile(const vexhost::Instance& instance, const std::string& path);

}  // namespace vexrender
