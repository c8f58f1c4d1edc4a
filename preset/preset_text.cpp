// The .vexpreset text, plug-in free.

#include "preset/preset_text.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "clap/vex_params.h"

namespace vexpreset {

namespace {

// These are the player's settings, which isTone excludes from presets.
constexpr int PLAYER_PARAMS[] = {P_INST_LEVEL, P_INPUT_REF, P_OVERSAMPLING, P_ECO};

}  // namespace

std::string_view trimBlanks(std::string_view s) {
    // Trimming '\r' also lets files with CRLF line endings read cleanly.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool isTone(int id) {
    return id >= 0 && id < N_PARAMS && std::find(std::begin(PLAYER_PARAMS), std::end(PLAYER_PARAMS), id) ==
                                           std::end(PLAYER_PARAMS);
}

std::string numberText(double v) {
    char text[64];
    // to_chars without a precision gives the shortest round-tripping form, and 64 characters hold
    // any double.
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string oneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return std::string(trimBlanks(out));
}

std::string writePresetText(const PresetText& text) {
    std::string file = std::string(NAME_KEY) + "=" + oneLine(text.name) + "\n";
    file += std::string(CATEGORY_KEY) + "=" + oneLine(text.category) + "\n";
    // The comment line is written only when something is left after cleaning.
    if (const std::string comment = oneLine(text.comment); !comment.empty()) file += std::string(COMMENT_KEY) + "=" + comment + "\n";
    // Control names are written as given, while each value passes through oneLine.
    for (const ControlLine& line : text.controls) file += line.name + "=" + oneLine(line.value) + "\n";
    return file;
}

}  // namespace vexpreset
