// Fuzzes the state loader through a memory stream. Input: byte 0 bounds the
// bytes the stream hands out per read (0: as many as asked for); byte 1 says
// how many copies of the rest make up the state text: one for values up to
// 247, then 2, 4, ... 256, so that the size limit is reached without making
// every input long (the parser's cost grows with the text).
// An empty or oversized text is refused and changes nothing; any other text
// loads. After any load every parameter is finite and in range, and
// save -> load -> save gives the same text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/plugin_under_test.h"
#include "host/state_streams.h"

namespace {

constexpr size_t MAX_STATE = 65536;

std::string save(const vexfuzz::PluginUnderTest& put) {
    std::string text;
    const clap_ostream out = vexhost::writeStream(text);
    if (!put.state->save(put.plugin, &out)) vexfuzz::fail("saving to memory failed");
    return text;
}

bool load(const vexfuzz::PluginUnderTest& put, const std::string& text, uint64_t chunkLimit) {
    vexhost::ReadSource source{&text, 0, chunkLimit};
    const clap_istream in = vexhost::readStream(source);
    return put.state->load(put.plugin, &in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const vexfuzz::PluginUnderTest& put = vexfuzz::pluginUnderTest();
    const int copies = data[1] < 248 ? 1 : 1 << (data[1] - 247);
    std::string text;
    for (int copy = 0; copy < copies; ++copy) text.append(reinterpret_cast<const char*>(data) + 2, size - 2);

    const bool mustRefuse = text.empty() || text.size() > MAX_STATE;
    const std::string before = mustRefuse ? save(put) : std::string();
    const bool loaded = load(put, text, data[0]);
    if (loaded == mustRefuse)
        vexfuzz::fail("load returned " + std::to_string(loaded) + " for " + std::to_string(text.size()) + " bytes");
    if (mustRefuse && save(put) != before) vexfuzz::fail("a refused state changed the plug-in");
    vexfuzz::requireParamsInRange(put);

    const std::string first = save(put);
    if (!load(put, first, 0)) vexfuzz::fail("the plug-in refused its own state");
    if (save(put) != first) vexfuzz::fail("save -> load -> save changed the state:\n" + first);
    return 0;
}
