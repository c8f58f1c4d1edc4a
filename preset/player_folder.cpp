// The player's own presets: where they live, listing and saving them.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "preset/preset.h"

namespace vexpreset {

namespace fs = std::filesystem;

namespace {

// XDG: a relative $XDG_DATA_HOME is invalid and ignored.
std::string dataHome() {
    // The variable is used only when it is an absolute path; otherwise this falls back to
    // $HOME/.local/share, again only for an absolute $HOME. It returns empty when neither
    // qualifies, which playerFolder passes on as "no folder".
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share";
    return {};
}

// The error_code overload makes an entry whose status cannot be read count as not a preset instead
// of throwing. The extension is compared with its dot, so "a.vexpreset" matches and
// "a.vexpreset.bak" does not.
bool isPresetFile(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_regular_file(error) && entry.path().extension() == std::string(".") + FILE_EXTENSION;
}

// A file name from a preset name: path separators, control characters and
// a leading dot (a hidden file) would surprise the player, so they become
// '_'; everything else, spaces and non-ASCII letters included, stays.
std::string fileStem(std::string_view name) {
    std::string stem;
    // Examples: "AC/DC" gives "AC_DC" and a tab becomes "_". The unsigned cast leaves bytes of
    // 0x80 and above, such as UTF-8 letters, unchanged.
    for (char c : name) stem += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    // ".x" gives "_.x", and an empty name gives "_", so the file is never hidden and never named
    // only by its extension.
    if (stem.empty() || stem.front() == '.') stem.insert(stem.begin(), '_');
    return stem;
}

bool writeFile(const std::string& path, const std::string& text, std::string* why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (why) *why = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop continues from where it stopped. It
        // retries after EINTR and gives up on any other error or on a return of zero.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // A short write that left errno at zero is reported as EIO.
    const int writeErrno = done == text.size() ? 0 : (errno ? errno : EIO);
    const bool synced = writeErrno == 0 && ::fsync(fd) == 0;
    // errno is saved before close can change it.
    const int syncErrno = errno;
    ::close(fd);
    if (synced) return true;
    if (why) *why = "cannot write " + path + ": " + std::strerror(writeErrno ? writeErrno : syncErrno);
    return false;
}

}  // namespace

std::string playerFolder() {
    const std::string base = dataHome();
    return base.empty() ? std::string() : base + "/vex50/presets";
}

std::vector<Entry> playerPresets(const std::string& folder) {
    std::vector<Entry> found;
    std::error_code error;
    if (folder.empty()) return found;
    // With the error_code overload, a missing or unreadable folder ends the loop at once instead
    // of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (!isPresetFile(entry)) continue;
        if (auto preset = readPresetFile(entry.path().string()))
            found.push_back({Origin::Player, entry.path().string(), std::move(*preset)});
    }
    // Ties on the preset name fall back to the path, so two files naming the same preset keep a
    // fixed order.
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        return a.preset.name != b.preset.name ? a.preset.name < b.preset.name : a.location < b.location;
    });
    return found;
}

std::vector<Entry> allPresets(const std::string& folder) {
    // factoryBank returns a const reference, so the bank is copied here before the player's
    // entries are appended.
    std::vector<Entry> all = factoryBank();
    std::vector<Entry> own = playerPresets(folder);
    all.insert(all.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    return all;
}

std::string presetPath(const std::string& folder, std::string_view name) {
    return folder + "/" + fileStem(name) + "." + FILE_EXTENSION;
}

bool savePreset(const std::string& folder, const Preset& preset, std::string* path, std::string* why) {
    const std::string text = writePreset(preset);
    // The text is read back before the disk is touched, and a failure to read it is reported as a
    // missing name.
    if (!readPreset(text)) {
        if (why) *why = "a preset needs a name";
        return false;
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        if (why) *why = "cannot create " + folder + ": " + error.message();
        return false;
    }
    const std::string target = presetPath(folder, preset.name);
    // Hidden and without the preset extension, so that no listing sees it;
    // unique per process and save, so that two saves never share it.
    static std::atomic<unsigned> saves{0};
    // Example: in process 4321, the third save writes ".saving-4321-2.tmp".
    const std::string temporary = folder + "/.saving-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(saves.fetch_add(1)) + ".tmp";
    if (!writeFile(temporary, text, why)) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The temporary file lives in the target's own folder, so rename replaces the target in one
    // step. On failure the temporary file is removed.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        if (why) *why = "cannot replace " + target + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (path) *path = target;
    return true;
}

}  // namespace vexpreset
