#pragma once
// Output files are written under a temporary name in their own directory and
// renamed into place only when complete, so a failed run leaves nothing.

#include <string>

#include "host/clap_host.h"

namespace vexrender {

class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    vexhost::Status create(const std::string& target);
    // Hands the descriptor over to a writer that will close it.
    int releaseDescriptor();
    vexhost::Status commit();

    const std::string& target() const { return target_; }
    // Where the file is written until commit, for a writer that opens it by name.
    const std::string& path() const { return path_; }

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
};

vexhost::Status writeFileAtomically(const std::string& target, const std::string& contents);
vexhost::Status readWholeFile(const std::string& path, std::string& contents);

}  // namespace vexrender
