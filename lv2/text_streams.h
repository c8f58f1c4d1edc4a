#pragma once
// CLAP state streams over text held in memory.

#include <cstdint>
#include <string>

#include "clap/extensions.h"

namespace vexlv2 {

// Reads `size` bytes of text from their start.
struct TextIn {
    clap_istream stream{};
    const char* text;
    uint64_t left;

    TextIn(const char* data, uint64_t size);
    TextIn(const TextIn&) = delete;
    TextIn& operator=(const TextIn&) = delete;
};

// Collects what is written.
struct TextOut {
    clap_ostream stream{};
    std::string text;

    TextOut();
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;
};

}  // namespace vexlv2
