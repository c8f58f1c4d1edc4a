#pragma once
// The .vexpreset text as lines, knowing nothing of the plug-in's parameter
// table: which controls a preset carries (by id), how a number is written,
// and the layout of a file. The plug-in's reader and writer stand on it, and
// so do the tools, which see the parameters only through a host's eyes.

#include <string>
#include <string_view>
#include <vector>

namespace vexpreset {

// The keys of the lines that are not controls.
inline constexpr std::string_view NAME_KEY = "preset-name";
inline constexpr std::string_view CATEGORY_KEY = "category";
inline constexpr std::string_view COMMENT_KEY = "comment";

// True for the parameters a preset carries: all but the player's guitar
// (instrument level, input reference) and computer (oversampling, eco).
bool isTone(int id);

// One control as its line stands: the parameter's name and its value text
// (a number in the parameter's unit or the name of a choice).
struct ControlLine {
    std::string name;
    std::string value;
};

struct PresetText {
    std::string name;
    std::string category;
    std::string comment;  // left out when empty
    std::vector<ControlLine> controls;
};

// The shortest text that reads back to the same double, in the C locale.
std::string numberText(double v);
// Spaces, tabs and carriage returns off both ends.
std::string_view trimBlanks(std::string_view s);
// One line of text: control characters become spaces, ends are trimmed.
std::string oneLine(std::string_view s);
// The file: name, category and comment lines, then one line per control.
std::string writePresetText(const PresetText& text);

}  // namespace vexpreset
