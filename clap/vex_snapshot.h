#pragma once
// A private extension of this plug-in, beside the CLAP ones: it draws one
// frame of the editor without a window or X server, exactly as the editor
// would show the current parameters, and writes it as a PNG file. Tools use
// it for pictures of a setting; hosts never ask for it.

#include "clap/abi.h"

extern "C" {

static constexpr const char VEX_EXT_EDITOR_SNAPSHOT[] = "com.quorvel.vex50.editor-snapshot";

struct vex_plugin_editor_snapshot {
    // Main thread. Draws the editor at width pixels (600..2600; the height
    // follows the panel's aspect) with both response curves computed, and
    // writes it to path. False for a width out of range or when the file
    // cannot be written.
    bool (*write_png)(const clap_plugin* plugin, const char* path, uint32_t width);
};

}  // extern "C"
