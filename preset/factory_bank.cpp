// The factory bank: the presets compiled into the program, parsed once.

#include "preset/preset.h"
#include "resources/factory_presets.h"

namespace vexpreset {

namespace {

// The file name without ".vexpreset": short, stable, what hosts store.
std::string loadKeyOf(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    return std::string(fileName.substr(0, dot));
}

std::vector<Entry> parseBank() {
    std::vector<Entry> bank;
    for (unsigned long i = 0; i < vexres::FACTORY_PRESETS_COUNT; ++i) {
        const vexres::EmbeddedFile& file = vexres::FACTORY_PRESETS[i];
        const std::string_view text(reinterpret_cast<const char*>(file.bytes), file.size);
        // The bank test reads every file: one that does not read fails it.
        if (auto preset = readPreset(text)) bank.push_back({Origin::Factory, loadKeyOf(file.name), *preset});
    }
    return bank;
}

}  // namespace

const std::vector<Entry>& factoryBank() {
    static const std::vector<Entry> bank = parseBank();
    return bank;
}

const Entry* factoryPreset(std::string_view loadKey) {
    for (const Entry& e : factoryBank())
        if (e.location == loadKey) return &e;
    return nullptr;
}

}  // namespace vexpreset
