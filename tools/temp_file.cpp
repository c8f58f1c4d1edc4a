/*
 * Writes a file under a unique sibling name, the target plus ".partial-" and six characters from
 * mkstemp, then renames it over the target. TempFile is used as create, then write, then commit.
 * Its destructor closes a descriptor it still holds and unlinks the partial file unless commit has
 * cleared the path.
 */
#include "tools/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace vexrender {

using vexhost::failure;
using vexhost::Status;

namespace {

// mkstemp creates files readable by the owner only; the finished file gets
// the permissions an ordinary create would have given it.
void applyUmaskPermissions(int fd) {
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

std::string systemError() { return std::strerror(errno); }

}  // namespace

TempFile::~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
}

Status TempFile::create(const std::string& target) {
    target_ = target;
    std::vector<char> pattern(target.begin(), target.end());
    const char suffix[] = ".partial-XXXXXX";
    // sizeof suffix counts the terminating NUL, so mkstemp gets a writable C string, e.g.
    // "out.wav.partial-XXXXXX", whose X's it replaces.
    pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) return failure("cannot write " + target + ": " + systemError());
    // Set only after mkstemp succeeds, so the destructor unlinks only a file this object created.
    path_ = pattern.data();
    applyUmaskPermissions(fd_);
    return {};
}

int TempFile::releaseDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Status TempFile::commit() {
    if (fd_ >= 0 && close(releaseDescriptor()) != 0) return failure("cannot write " + target_ + ": " + systemError());
    if (std::rename(path_.c_str(), target_.c_str()) != 0)
        return failure("cannot write " + target_ + ": " + systemError());
    path_.clear();
    return {};
}

Status writeFileAtomically(const std::string& target, const std::string& contents) {
    TempFile temp;
    if (Status s = temp.create(target); !s) return s;
    // The FILE stream now owns the descriptor; releasing it keeps TempFile from closing it a
    // second time.
    const int fd = temp.releaseDescriptor();
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        return failure("cannot write " + target + ": " + systemError());
    }
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    // On failure temp's destructor unlinks the partial file; commit then only renames, since no
    // descriptor is held.
    if (std::fclose(file) != 0 || !written) return failure("cannot write " + target + ": " + systemError());
    return temp.commit();
}

Status readWholeFile(const std::string& path, std::string& contents) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return failure("cannot read " + path + ": " + systemError());
    std::ostringstream buffer;
    buffer << file.rdbuf();
    if (file.bad()) return failure("cannot read " + path);
    contents = buffer.str();
    return {};
}

}  // namespace vexrender
