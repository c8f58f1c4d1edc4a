/*
 * Backs the CLAP state streams with memory. TextIn's read hands out its remaining bytes in order
 * and moves its cursor, and TextOut's write appends to its string; each finds its object through
 * the stream's ctx.
 */
#include "lv2/text_streams.h"

#include <cstring>

namespace vexlv2 {

namespace {

int64_t readText(const clap_istream* stream, void* buffer, uint64_t size) {
    auto* in = static_cast<TextIn*>(stream->ctx);
    // Gives at most what is left, so a read returns 0 once the text is used up.
    const uint64_t n = size < in->left ? size : in->left;
    std::memcpy(buffer, in->text, n);
    in->text += n;
    in->left -= n;
    return int64_t(n);
}

// Out of memory ends the save as a failed write.
int64_t appendText(const clap_ostream* stream, const void* buffer, uint64_t size) {
    try {
        static_cast<TextOut*>(stream->ctx)->text.append(static_cast<const char*>(buffer), size);
    } catch (...) {
        return -1;
    }
    return int64_t(size);
}

}  // namespace

TextIn::TextIn(const char* data, uint64_t size) : text(data), left(size) { stream = {this, readText}; }

TextOut::TextOut() { stream = {this, appendText}; }

}  // namespace vexlv2
