/*
 * Resolves --set keys to plug-in parameters, turns their texts into values, and prints the
 * parameter table. applySettings looks up every key with findParam in one snapshot of
 * instance.params() and converts its text with the plug-in's textToValue. It collects one value
 * event per setting, and only after every setting has been read are they sent as one batch through
 * flushParams. A bad key or value therefore returns before anything reaches the instance.
 * printParamList only reads.
 */
#include "tools/param_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "preset/preset_text.h"

namespace vexrender {

using vexhost::failure;
using vexhost::ParamInfo;
using vexhost::Status;

namespace {

// Compares byte by byte through unsigned char, so tolower never gets a negative char; names of
// different lengths never match.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The whole key must be a decimal number that fits clap_id: "20" gives 20, while "20a", "-1", "
// 20", an empty key or an overflowing number give nothing.
std::optional<clap_id> decimalId(const std::string& key) {
    clap_id id = 0;
    const char* end = key.data() + key.size();
    const auto parsed = std::from_chars(key.data(), end, id);
    if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
    return id;
}

}  // namespace

// An exact name wins over a match that ignores case.
const ParamInfo* findParam(const std::vector<ParamInfo>& params, const std::string& key) {
    // A key that reads as a number is looked up only as an id, so an unknown id gives null without
    // trying names, and an all-digit name is reachable only by its id.
    if (const auto id = decimalId(key)) {
        const auto found = std::find_if(params.begin(), params.end(), [&](const ParamInfo& p) { return p.id == *id; });
        return found == params.end() ? nullptr : &*found;
    }
    for (const ParamInfo& p : params)
        if (p.name == key) return &p;
    for (const ParamInfo& p : params)
        if (sameIgnoringCase(p.name, key)) return &p;
    return nullptr;
}

Status applySettings(vexhost::Instance& instance, const std::vector<ParamSetting>& settings) {
    const std::vector<ParamInfo> params = instance.params();
    std::vector<vexhost::EventBytes> events;
    for (const ParamSetting& setting : settings) {
        const ParamInfo* param = findParam(params, setting.key);
        // Stops at the first bad setting; events collected so far are dropped.
        if (!param) return failure("unknown parameter \"" + setting.key + "\" (see --list-params)");
        const auto value = instance.textToValue(param->id, setting.text);
        if (!value)
            return failure("cannot read \"" + setting.text + "\" as a value of parameter \"" + param->name + "\"");
        // Every event is stamped at frame 0 of the batch.
        events.push_back(vexhost::paramValueEvent(0, param->id, *value));
    }
    // With no --set options flushParams is not called at all.
    if (events.empty()) return {};
    return instance.flushParams(events);
}

void printParamList(const vexhost::Instance& instance, std::FILE* out) {
    std::fprintf(out, "id\tname\tmin\tmax\tdefault\tvalue\n");
    for (const ParamInfo& p : instance.params()) {
        // A value the plug-in can't report is shown as the default.
        const double current = instance.paramValue(p.id).value_or(p.defaultValue);
        // The plug-in's own text is preferred; the plain number is the fallback.
        const std::string text = instance.valueToText(p.id, current).value_or(vexpreset::numberText(current));
        std::fprintf(out, "%u\t%s\t%s\t%s\t%s\t%s\n", p.id, p.name.c_str(), vexpreset::numberText(p.minValue).c_str(),
                     vexpreset::numberText(p.maxValue).c_str(), vexpreset::numberText(p.defaultValue).c_str(), text.c_str());
    }
}

}  // namespace vexrender
