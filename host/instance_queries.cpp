// Parameter, latency, render-mode and state access through the plug-in's
// extensions.

#include <cstring>

#include "host/event_lists.h"
#include "host/state_streams.h"

namespace vexhost {

const clap_plugin_params* Instance::paramsExtension() const {
    return extension<clap_plugin_params>(CLAP_EXT_PARAMS);
}

Status Instance::flushParams(const std::vector<EventBytes>& events) {
    const clap_plugin_params* params = paramsExtension();
    if (!params) return failure("plug-in has no params extension");
    const clap_input_events inList = inputList(events);
    const clap_output_events outList = outputList(outputEvents_);
    // Events go to the plug-in outside process; anything it emits joins outputEvents_ with the
    // processing output until takeOutputEvents.
    params->flush(plugin_, &inList, &outList);
    return {};
}

Status Instance::loadPreset(uint32_t locationKind, const std::string& location, const std::string& loadKey) {
    const auto* presetLoad = extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    if (!presetLoad) return failure("plug-in has no preset-load extension");
    // An empty string becomes a null pointer, so an empty location or load key is never passed as
    // an empty C string.
    const char* where = location.empty() ? nullptr : location.c_str();
    const char* key = loadKey.empty() ? nullptr : loadKey.c_str();
    if (!presetLoad->from_location(plugin_, locationKind, where, key)) return failure("plug-in refused the preset");
    return {};
}

Status Instance::saveState(std::string& text) const {
    // Cleared first, so on failure text is empty or holds only what the plug-in wrote before
    // failing.
    text.clear();
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    if (!state) return failure("plug-in has no state extension");
    const clap_ostream stream = writeStream(text);
    if (!state->save(plugin_, &stream)) return failure("plug-in failed to save its state");
    return {};
}

Status Instance::loadState(const std::string& text, uint64_t chunkLimit) {
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    if (!state) return failure("plug-in has no state extension");
    // The read source starts at offset 0 of text and carries chunkLimit for the stream's reads.
    ReadSource source{&text, 0, chunkLimit};
    const clap_istream stream = readStream(source);
    if (!state->load(plugin_, &stream)) return failure("plug-in rejected the state");
    return {};
}

std::optional<uint32_t> Instance::latency() const {
    const auto* latency = extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
    // nullopt separates a plug-in with no latency extension from one that reports 0 frames.
    if (!latency) return std::nullopt;
    return latency->get(plugin_);
}

bool Instance::setRenderMode(clap_plugin_render_mode mode) {
    const auto* render = extension<clap_plugin_render>(CLAP_EXT_RENDER);
    return render && render->set(plugin_, mode);
}

uint32_t Instance::paramCount() const {
    const clap_plugin_params* params = paramsExtension();
    // A plug-in without the params extension counts as having 0 parameters.
    return params ? params->count(plugin_) : 0;
}

std::optional<ParamInfo> Instance::paramInfo(uint32_t index) const {
    const clap_plugin_params* params = paramsExtension();
    clap_param_info raw{};
    if (!params || !params->get_info(plugin_, index, &raw)) return std::nullopt;
    ParamInfo info;
    info.id = raw.id;
    info.flags = raw.flags;
    // strnlen bounds the copy by the fixed array size, so a name that fills the array without a
    // terminator still copies no more than the array holds.
    info.name.assign(raw.name, strnlen(raw.name, sizeof raw.name));
    info.module.assign(raw.module, strnlen(raw.module, sizeof raw.module));
    info.minValue = raw.min_value;
    info.maxValue = raw.max_value;
    info.defaultValue = raw.default_value;
    return info;
}

std::vector<ParamInfo> Instance::params() const {
    std::vector<ParamInfo> list;
    const uint32_t count = paramCount();
    // Indices whose get_info fails are skipped, so the list can be shorter than paramCount and
    // positions need not match indices.
    for (uint32_t i = 0; i < count; ++i)
        if (auto info = paramInfo(i)) list.push_back(std::move(*info));
    return list;
}

std::optional<double> Instance::paramValue(clap_id id) const {
    const clap_plugin_params* params = paramsExtension();
    double value = 0.0;
    if (!params || !params->get_value(plugin_, id, &value)) return std::nullopt;
    return value;
}

std::optional<std::string> Instance::valueToText(clap_id id, double value) const {
    const clap_plugin_params* params = paramsExtension();
    // Zeroed buffer; the strnlen below keeps the result inside it even if the plug-in writes no
    // terminator.
    char text[CLAP_NAME_SIZE] = {};
    if (!params || !params->value_to_text(plugin_, id, value, text, sizeof text)) return std::nullopt;
    return std::string(text, strnlen(text, sizeof text));
}

std::optional<double> Instance::textToValue(clap_id id, const std::string& text) const {
    const clap_plugin_params* params = paramsExtension();
    double value = 0.0;
    // c_str() ends at the first NUL, so text with an embedded NUL reaches the plug-in cut short.
    if (!params || !params->text_to_value(plugin_, id, text.c_str(), &value)) return std::nullopt;
    return value;
}

}  // namespace vexhost
