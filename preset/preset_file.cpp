// The .vexpreset text: reading and writing.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "preset/preset.h"

namespace vexpreset {

namespace {

// A short, printable quotation of a bad line for the one-line reason.
std::string quoted(std::string_view s) {
    // Each control character becomes '?' and only the first 40 characters are kept, so a
    // 50-character line shows its first 40 followed by ...".
    std::string q = "\"";
    for (char c : s.substr(0, 40)) q += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return q + (s.size() > 40 ? "...\"" : "\"");
}

// The parameter whose name is the line's key. Names may hold '=' ("... (0 =
// linear)"), so the key is matched by name, not cut at the first '='.
int paramOfLine(std::string_view line) {
    for (int id = 0; id < N_PARAMS; ++id) {
        const std::string_view name = PD[id].name;
        // The size test keeps line[name.size()] in range. The '=' must follow the name directly:
        // "drive =5" falls through to readLine's plain-key path, where an unknown key is ignored.
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == '=') return id;
    }
    return -1;
}

// Always returns false, so a caller can return its result directly; the reason is stored only when
// why is non-null.
bool fail(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

// The plug-in's own parameter text conversion, then the range. A number
// given for a switch ("1.5") picks the nearest position, as the file's own
// choice name would once saved.
bool readValue(int id, std::string_view text, double& value) {
    const std::string s(text);
    double v = 0.0;
    // A NaN or infinite result is rejected like unreadable text.
    if (!par_t2v(nullptr, clap_id(id), s.c_str(), &v) || !std::isfinite(v)) return false;
    // For a switch, 1.5 rounds to 2 (halves round away from zero) before the range clamp.
    value = clampParam(id, PD[id].choices ? std::round(v) : v);
    return true;
}

bool readLine(std::string_view line, int number, Preset& p, std::string* why) {
    const std::string where = "line " + std::to_string(number) + ": ";
    if (const int id = paramOfLine(line); id >= 0) {
        const std::string_view text = trimBlanks(line.substr(std::strlen(PD[id].name) + 1));
        // Player lines are accepted but never applied, so loading a preset leaves those parameters
        // as they are.
        if (!isTone(id)) return true;
        // readValue writes p.values[id] only on success.
        if (readValue(id, text, p.values[id])) return true;
        return fail(why, where + "cannot read " + quoted(text) + " as a value of \"" + PD[id].name + "\"");
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(why, where + "no '=' in " + quoted(line));
    const std::string_view key = trimBlanks(line.substr(0, eq));
    const std::string value = oneLine(line.substr(eq + 1));
    // A repeated key overwrites the earlier value. Any other key is accepted and ignored.
    if (key == NAME_KEY)
        p.name = value;
    else if (key == CATEGORY_KEY)
        p.category = value;
    else if (key == COMMENT_KEY)
        p.comment = value;
    return true;
}

std::string valueText(int id, double v) {
    const ParamDesc& d = PD[id];
    if (!d.choices) return numberText(v);
    // Clamps to the parameter range, rounds, then clamps again into the choice list. For example,
    // 2.6 becomes choice 3 when there are at least four choices.
    const long i = std::clamp<long>(std::lround(std::clamp(v, d.min, d.max)), 0, d.nChoices - 1);
    return d.choices[i];
}

}  // namespace

Preset defaultPreset(std::string name, std::string category) {
    Preset p;
    p.name = std::move(name);
    p.category = std::move(category);
    // Every parameter starts at its default, so a control missing from a file keeps that default.
    for (int id = 0; id < N_PARAMS; ++id) p.values[id] = PD[id].def;
    return p;
}

std::optional<Preset> readPreset(std::string_view text, std::string* why) {
    if (text.size() > MAX_FILE_BYTES) {
        fail(why, "larger than " + std::to_string(MAX_FILE_BYTES) + " bytes");
        return std::nullopt;
    }
    // A NUL byte marks binary data and rejects the whole text.
    if (text.find('\0') != std::string_view::npos) {
        fail(why, "not a text file");
        return std::nullopt;
    }
    Preset p = defaultPreset({});
    int number = 0;
    while (!text.empty()) {
        // A last line with no '\n' runs to the end: npos is cut down to text.size().
        const size_t nl = std::min(text.find('\n'), text.size());
        const std::string_view line = trimBlanks(text.substr(0, nl));
        // The same min stops the prefix removal from going past the end when no newline follows.
        text.remove_prefix(std::min(nl + 1, text.size()));
        // Blank and '#' lines are counted too, so the reported number matches the line in the
        // file.
        ++number;
        if (line.empty() || line.front() == '#') continue;
        if (!readLine(line, number, p, why)) return std::nullopt;
    }
    // Only the name is required; every other line may be absent.
    if (p.name.empty()) {
        fail(why, "no preset-name");
        return std::nullopt;
    }
    return p;
}

std::string writePreset(const Preset& preset) {
    PresetText text{preset.name, preset.category, preset.comment, {}};
    for (int id = 0; id < N_PARAMS; ++id)
        if (isTone(id)) text.controls.push_back({PD[id].name, valueText(id, preset.values[id])});
    return writePresetText(text);
}

std::optional<Preset> readPresetFile(const std::string& path, std::string* why, int* osError) {
    if (osError) *osError = 0;
    // Cleared so that an errno left over from earlier is not reported as this open's cause.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (osError) *osError = errno;
        fail(why, "cannot open " + path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // One byte more than the limit is read, so an oversized file reaches readPreset at
    // MAX_FILE_BYTES + 1 bytes and fails its size check.
    std::string text(MAX_FILE_BYTES + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    // A short read at end of file sets eof and fail, not bad, and is the normal case.
    if (in.bad()) {
        // When the stream set no errno, EIO is reported so the host still receives a nonzero
        // error.
        if (osError) *osError = errno ? errno : EIO;
        fail(why, "cannot read " + path);
        return std::nullopt;
    }
    // Keeps only the bytes actually read.
    text.resize(size_t(in.gcount()));
    return readPreset(text, why);
}

}  // namespace vexpreset
