// Fuzzes the preset reader: the input is the text of a .vexpreset file a
// player was given, loaded through the plug-in's preset-load extension from
// a file, as a host's browser loads it. A file the reader refuses is
// refused by the plug-in and changes nothing; one it reads leaves every
// parameter in range; and the tone saved from the result reads back to the
// same text (save -> load -> save is stable).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/plugin_under_test.h"
#include "host/state_streams.h"
#include "preset/preset.h"

namespace {

std::string stateText(const vexfuzz::PluginUnderTest& put) {
    std::string text;
    const clap_ostream out = vexhost::writeStream(text);
    if (!put.state->save(put.plugin, &out)) vexfuzz::fail("saving to memory failed");
    return text;
}

const std::string& presetPath() {
    static const std::string path = "/dev/shm/vex-fuzz-preset-" + std::to_string(::getpid()) + ".vexpreset";
    return path;
}

bool loadFile(const vexfuzz::PluginUnderTest& put, const std::string& text) {
    std::ofstream(presetPath(), std::ios::binary | std::ios::trunc) << text;
    const auto* load =
        static_cast<const clap_plugin_preset_load*>(put.plugin->get_extension(put.plugin, CLAP_EXT_PRESET_LOAD));
    if (!load) vexfuzz::fail("no preset-load extension");
    return load->from_location(put.plugin, CLAP_PRESET_DISCOVERY_LOCATION_FILE, presetPath().c_str(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vexfuzz::PluginUnderTest& put = vexfuzz::pluginUnderTest();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string before = stateText(put);
    const bool readable = vexpreset::readPreset(text).has_value();
    const bool loaded = loadFile(put, text);
    if (loaded != readable) vexfuzz::fail("the plug-in and the reader disagree about this file");
    if (!loaded && stateText(put) != before) vexfuzz::fail("a refused preset changed the plug-in");
    vexfuzz::requireParamsInRange(put);

    const Plugin& pl = self(put.plugin);
    const std::string saved = vexpreset::writePreset(vexpreset::currentTone(pl, "fuzz", "Drive"));
    const std::string state = stateText(put);
    if (!loadFile(put, saved)) vexfuzz::fail("the plug-in refused its own preset:\n" + saved);
    if (stateText(put) != state) vexfuzz::fail("loading a saved tone changed it:\n" + saved);
    if (vexpreset::writePreset(vexpreset::currentTone(pl, "fuzz", "Drive")) != saved)
        vexfuzz::fail("save -> load -> save changed the preset:\n" + saved);
    return 0;
}
