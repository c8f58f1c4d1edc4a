#pragma once
// The plug-in's editor drawn into a PNG file without a window, through the
// plug-in's private snapshot extension.

#include <cstdint>
#include <string>

#include "host/clap_host.h"

namespace vexhost {

inline constexpr uint32_t SNAPSHOT_MIN_WIDTH = 600;
inline constexpr uint32_t SNAPSHOT_MAX_WIDTH = 2600;

// Draws the editor of the instance's current setting at width pixels
// (600..2600) and writes it to path.
Status writeEditorPng(const Instance& instance, const std::string& path, uint32_t width);

}  // namespace vexhost
