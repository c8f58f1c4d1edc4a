/*
 * Backs CLAP streams with strings: readChunk copies from a ReadSource's position and advances it,
 * and writeChunk appends every chunk to the sink string.
 */
#include "host/state_streams.h"

#include <algorithm>
#include <cstring>

namespace vexhost {

namespace {

int64_t readChunk(const clap_istream* stream, void* buffer, uint64_t size) {
    auto& source = *static_cast<ReadSource*>(stream->ctx);
    uint64_t n = std::min<uint64_t>(size, source.text->size() - source.position);
    // A nonzero limit caps each read: with 10 bytes left, 100 asked and a limit of 4, the read
    // gives 4.
    if (source.chunkLimit > 0) n = std::min(n, source.chunkLimit);
    std::memcpy(buffer, source.text->data() + source.position, n);
    source.position += n;
    return static_cast<int64_t>(n);
}

int64_t writeChunk(const clap_ostream* stream, const void* buffer, uint64_t size) {
    static_cast<std::string*>(stream->ctx)->append(static_cast<const char*>(buffer), size);
    return static_cast<int64_t>(size);
}

}  // namespace

clap_istream readStream(ReadSource& source) { return {&source, readChunk}; }

clap_ostream writeStream(std::string& sink) { return {&sink, writeChunk}; }

}  // namespace vexhost
