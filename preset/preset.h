#pragma once
// Presets: named tones in .vexpreset files, the factory bank compiled into
// the plug-in, and the player's own folder. One header for every program
// that reads or writes them (the plug-in, the renderer, the editor's preset
// control, the JACK application, the LV2 preset export).
//
// The file is text in the C locale, one "name=value" line per control:
//
//     preset-name=Glassy clean
//     category=Clean
//     comment=Bright and open, spring reverb at 4
//     Channel=Preamp 2
//     Treble=7
//     ...
//
// Keys are the parameter names as the plug-in lists them; values are in the
// parameter's unit or its choice name, read by the plug-in's own text
// conversion (a choice name, else a leading decimal number), then clamped
// to the parameter's range. Blank lines and lines starting with '#' are
// skipped, and so are unknown keys; a control the file leaves out keeps its
// default. A line that cannot be read refuses the whole file.
//
// A preset is the tone only: it never carries the player's guitar (the
// instrument level, the input reference and its measured peak) nor the
// player's computer (oversampling, eco), so those survive a preset change.
//
// Nothing here touches the audio thread; reading and writing files belongs
// on the main thread or a worker.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/plugin.h"
#include "preset/preset_text.h"

namespace vexpreset {

inline constexpr char FILE_EXTENSION[] = "vexpreset";  // without the dot
// The factory bank's categories, in the order lists show them.
inline constexpr const char* CATEGORIES[] = {"Clean", "Crunch", "Drive", "Lead", "Ambient", "Utility"};
// Larger files are refused unread.
inline constexpr size_t MAX_FILE_BYTES = 65536;

struct Preset {
    std::string name;
    std::string category;  // one of CATEGORIES or the player's own word
    std::string comment;   // may be empty
    // Every parameter by id, in its own unit; only the tone parameters
    // (isTone) mean anything, the others hold their defaults.
    std::array<double, N_PARAMS> values{};
};

// A preset named name with every control at its default.
Preset defaultPreset(std::string name, std::string category = {});

// Reads a preset from the text of a file. On failure: nullopt, and *why
// (if given) gets one line saying what was wrong and where.
std::optional<Preset> readPreset(std::string_view text, std::string* why = nullptr);
// The text of a preset's file. Reading it back gives the same preset (tone
// values exact; choices as their index); name, category and comment are
// kept on one line each.
std::string writePreset(const Preset& preset);

// Reads and parses one file (at most MAX_FILE_BYTES). *osError (if given)
// gets the system's error number when the file cannot be read, else 0.
std::optional<Preset> readPresetFile(const std::string& path, std::string* why = nullptr, int* osError = nullptr);

// ---- where presets come from ----

enum class Origin { Factory, Player };

struct Entry {
    Origin origin;
    // Factory: the load key (a stable short name, as hosts store it);
    // Player: the file's path.
    std::string location;
    Preset preset;
};

// The factory bank, in list order (by category, then as designed). Parsed
// once from the copy compiled into the program; never read from disk.
const std::vector<Entry>& factoryBank();
// The factory preset with this load key, or null.
const Entry* factoryPreset(std::string_view loadKey);

// The player's folder: $XDG_DATA_HOME/vex50/presets, by default
// ~/.local/share/vex50/presets. Empty when neither variable gives a home.
std::string playerFolder();
// The readable .vexpreset files in a folder, sorted by name; files that do
// not read are left out. A missing folder gives an empty list.
std::vector<Entry> playerPresets(const std::string& folder);

// Factory presets first, then the player's, as lists show them.
std::vector<Entry> allPresets(const std::string& folder);

// The file a preset of this name is saved as in the folder.
std::string presetPath(const std::string& folder, std::string_view name);
// Writes the preset into the folder (created as needed) under presetPath,
// replacing a file of the same name. The text goes to a temporary file
// that is then renamed, so a crash or a full disk never leaves half a file
// and keeps the old one. False with *why on failure.
bool savePreset(const std::string& folder, const Preset& preset, std::string* path = nullptr,
                std::string* why = nullptr);

// ---- the plug-in's side (main thread) ----

// The tone of an instance's current parameter values.
Preset currentTone(const Plugin& pl, std::string name, std::string category = {}, std::string comment = {});
// Takes the instance's present tone as that of the preset named name (main
// thread; the editor's control shows it).
void rememberPreset(Plugin& pl, std::string name);
// True when a tone parameter differs from the remembered preset (from the
// defaults when none was loaded).
bool toneMoved(const Plugin& pl);
// Sets the instance's tone parameters to the preset's values, as the state
// does: the audio thread sees the usual parameter change at its next block.
// The host is asked to rescan the values; the preset is remembered.
void applyPreset(Plugin& pl, const Preset& preset);

}  // namespace vexpreset
