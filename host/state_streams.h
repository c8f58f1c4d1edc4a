#pragma once
// Memory-backed CLAP streams for saving and loading plug-in state.

#include <cstdint>
#include <string>

#include "clap/extensions.h"

namespace vexhost {

struct ReadSource {
    const std::string* text = nullptr;
    uint64_t position = 0;
    uint64_t chunkLimit = 0;  // 0: hand out as much as asked for
};

clap_istream readStream(ReadSource& source);
clap_ostream writeStream(std::string& sink);

}  // namespace vexhost
