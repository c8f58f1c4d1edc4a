// Fuzzes text to value for every parameter. Input: byte 0 picks the
// parameter id (0 to three past the last id, and 255 for the largest id),
// byte 1 the size of a value-to-text buffer, the rest is the text. Text and output live in heap
// blocks of exactly their size, so AddressSanitizer sees any access beyond.
// Checked: ids past the last parameter are refused; refused text leaves the
// output alone; a value read, once applied, is finite and in range; the
// display text of any value fits any buffer, NUL-terminated; and the display
// text of the applied value reads back to a value with the same text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "clap/vex_params.h"
#include "fuzz/plugin_under_test.h"

namespace {

constexpr double UNTOUCHED = -7.25e99;
constexpr uint32_t DISPLAY_SIZE = 256;

clap_id paramId(uint8_t byte) { return byte == 255 ? UINT32_MAX : byte % (N_PARAMS + 3); }

std::string displayText(const vexfuzz::PluginUnderTest& put, clap_id id, double value) {
    char text[DISPLAY_SIZE];
    if (!put.params->value_to_text(put.plugin, id, value, text, sizeof text))
        vexfuzz::fail("no display text for parameter " + std::to_string(id));
    return text;
}

void checkSmallBuffer(const vexfuzz::PluginUnderTest& put, clap_id id, double value, uint32_t size) {
    if (size == 0) return;
    const std::unique_ptr<char[]> text(new char[size]);
    if (put.params->value_to_text(put.plugin, id, value, text.get(), size) && !std::memchr(text.get(), 0, size))
        vexfuzz::fail("display text not terminated within " + std::to_string(size) + " bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const vexfuzz::PluginUnderTest& put = vexfuzz::pluginUnderTest();
    const clap_id id = paramId(data[0]);
    const size_t length = size - 2;
    const std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), data + 2, length);
    text[length] = '\0';
    const std::unique_ptr<double> out(new double(UNTOUCHED));

    const bool read = put.params->text_to_value(put.plugin, id, text.get(), out.get());
    if (read && id >= put.params->count(put.plugin)) vexfuzz::fail("an id past the last parameter was read");
    if (!read) {
        if (std::memcmp(out.get(), &UNTOUCHED, sizeof UNTOUCHED) != 0) vexfuzz::fail("refused text wrote a value");
        return 0;
    }
    vexfuzz::applyValue(put, id, *out);
    vexfuzz::requireParamsInRange(put);
    checkSmallBuffer(put, id, *out, data[1]);

    double applied = 0.0;
    put.params->get_value(put.plugin, id, &applied);
    const std::string shown = displayText(put, id, applied);
    double again = UNTOUCHED;
    if (!put.params->text_to_value(put.plugin, id, shown.c_str(), &again))
        vexfuzz::fail("the display text \"" + shown + "\" does not read back");
    if (displayText(put, id, again) != shown) vexfuzz::fail("the display text \"" + shown + "\" is not stable");
    return 0;
}
