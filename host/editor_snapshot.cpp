/*
 * Checks the width against the snapshot limits, finds the snapshot extension and its write_png,
 * and lets the plug-in write the file; each failed step becomes a failure Status with a message,
 * and success an ok Status.
 */
#include "host/editor_snapshot.h"

#include "clap/vex_snapshot.h"

namespace vexhost {

Status writeEditorPng(const Instance& instance, const std::string& path, uint32_t width) {
    if (width < SNAPSHOT_MIN_WIDTH || width > SNAPSHOT_MAX_WIDTH)
        return failure("editor width " + std::to_string(width) + " is outside 600..2600");
    const auto* ext = instance.extension<vex_plugin_editor_snapshot>(VEX_EXT_EDITOR_SNAPSHOT);
    if (!ext || !ext->write_png) return failure("the plug-in offers no editor snapshot");
    if (!ext->write_png(instance.plugin(), path.c_str(), width))
        return failure("the plug-in could not write the editor picture to " + path);
    return {};
}

}  // namespace vexhost
