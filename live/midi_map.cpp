/*
 * Parses the text map into MidiBindings checked against the plug-in's parameter list, writes a map
 * back out as text, and flattens it into a 128-entry CcTable for the audio thread, where ccToValue
 * turns a 7-bit value into a parameter value. parseMidiMap trims each line, skips blank and '#'
 * lines, and hands the rest to parseLine. parseLine splits at the first '=', reads CCn, peels off
 * an optional LOW..HIGH, finds the parameter by name and checks the range against it. Mapping a
 * controller twice fails the whole map.
 */
#include "live/midi_map.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "tools/param_settings.h"

namespace vexlive {

using vexhost::failure;
using vexhost::ParamInfo;
using vexhost::Status;

namespace {

// A line holding only whitespace yields an empty string. Stripping '\r' lets files with CRLF line
// ends parse.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The whole text must parse with nothing left over, and the value must be finite. from_chars
// ignores the locale, so '.' is always the decimal point.
bool readNumber(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    return parsed.ec == std::errc() && parsed.ptr == end && std::isfinite(value);
}

// Accepts "CC" in either case followed by digits only. A sign parses but fails the 0..127 check,
// as does "CC128".
bool readController(const std::string& key, int& cc) {
    if (key.size() < 3 || (key[0] != 'C' && key[0] != 'c') || (key[1] != 'C' && key[1] != 'c')) return false;
    const char* end = key.data() + key.size();
    const auto parsed = std::from_chars(key.data() + 2, end, cc);
    return parsed.ec == std::errc() && parsed.ptr == end && cc >= 0 && cc <= 127;
}

// Splits "NAME LOW..HIGH" when the last word is a range.
bool splitRange(const std::string& target, std::string& name, double& low, double& high, bool& hasRange) {
    // Only the last space- or tab-separated word can be a range. "Preamp 1 Volume 2..8" gives the
    // name "Preamp 1 Volume", low 2 and high 8. A target with no ".." is all name. A lone "2..8"
    // with no name before it is refused.
    name = target;
    hasRange = false;
    const size_t space = target.find_last_of(" \t");
    const std::string last = space == std::string::npos ? target : target.substr(space + 1);
    const size_t dots = last.find("..");
    if (dots == std::string::npos) return true;
    if (space == std::string::npos) return false;
    if (!readNumber(last.substr(0, dots), low) || !readNumber(last.substr(dots + 2), high)) return false;
    name = trimmed(target.substr(0, space));
    hasRange = true;
    return true;
}

Status lineError(int line, const std::string& why) { return failure("line " + std::to_string(line) + ": " + why); }

Status parseLine(const std::string& line, int number, const std::vector<ParamInfo>& params, MidiBinding& binding) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return lineError(number, "expected CCn=PARAMETER");
    const std::string key = trimmed(line.substr(0, eq));
    if (!readController(key, binding.cc)) return lineError(number, "\"" + key + "\" is not a controller CC0..CC127");
    std::string name;
    double low = 0.0, high = 0.0;
    bool hasRange = false;
    if (!splitRange(trimmed(line.substr(eq + 1)), name, low, high, hasRange))
        return lineError(number, "a range is written LOW..HIGH");
    const ParamInfo* param = vexrender::findParam(params, name);
    if (!param) return lineError(number, "unknown parameter \"" + name + "\"");
    // Both bounds must lie within the parameter's own range. Their order is not checked, so a low
    // above the high makes the controller sweep downward.
    if (hasRange && (low < param->minValue || low > param->maxValue || high < param->minValue ||
                     high > param->maxValue))
        return lineError(number, "the range lies outside the parameter's range");
    binding.param = param->id;
    binding.name = param->name;
    binding.low = hasRange ? low : param->minValue;
    binding.high = hasRange ? high : param->maxValue;
    binding.stepped = (param->flags & CLAP_PARAM_IS_STEPPED) != 0;
    return {};
}

std::string formatNumber(double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace

const char* defaultMidiMapText() {
    return "CC7=Master Volume\n"
           "CC11=Preamp 1 Volume\n"
           "CC12=Preamp 2 Volume\n"
           "CC20=Treble\n"
           "CC21=Middle\n"
           "CC22=Bass\n"
           "CC23=Presence\n"
           "CC64=Mid Boost (S105)\n"
           "CC65=Top Boost (S104)\n"
           "CC66=Bass Boost (pull switch)\n"
           "CC67=Channel\n"
           "CC91=Reverb (needs signal tap: amp)\n";
}

Status parseMidiMap(const std::string& text, const std::vector<ParamInfo>& params, MidiMap& map) {
    // The map is cleared first, so after a failure it keeps the bindings of the lines before the
    // bad one.
    map.bindings.clear();
    std::istringstream lines(text);
    std::string raw;
    // Indexed by controller number, which readController has already limited to 0..127.
    bool taken[128] = {};
    for (int number = 1; std::getline(lines, raw); ++number) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        MidiBinding binding;
        if (Status s = parseLine(line, number, params, binding); !s) return s;
        if (taken[binding.cc]) return lineError(number, "CC" + std::to_string(binding.cc) + " is mapped twice");
        taken[binding.cc] = true;
        map.bindings.push_back(std::move(binding));
    }
    return {};
}

// Every binding is written with its range spelled out, even when that range is the parameter's
// full span.
std::string formatMidiMap(const MidiMap& map) {
    std::string text;
    for (const MidiBinding& b : map.bindings)
        text += "CC" + std::to_string(b.cc) + "=" + b.name + " " + formatNumber(b.low) + ".." + formatNumber(b.high) +
                "\n";
    return text;
}

// Controllers with no binding keep the default entry with CLAP_INVALID_ID. A later binding of the
// same number would overwrite an earlier one, but parseMidiMap refuses duplicates.
CcTable ccTable(const MidiMap& map) {
    CcTable table;
    for (const MidiBinding& b : map.bindings) table.cc[b.cc] = {b.param, b.low, b.high, b.stepped};
    return table;
}

// For example, a stepped 0..1 switch gives round(0.496)=0 at 63 and round(0.504)=1 at 64. A
// continuous 2..8 range at 64 gives 2+6×64/127 ≈ 5.02.
double ccToValue(const CcTable::Entry& entry, int value) {
    const double v = entry.low + (entry.high - entry.low) * double(value) / 127.0;
    return entry.stepped ? std::round(v) : v;
}

}  // namespace vexlive
