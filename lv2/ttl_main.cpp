// vex-lv2-ttl: writes the Turtle files of the LV2 bundle from the plug-in
// itself, at build time.
//
//   vex-lv2-ttl BUNDLE_DIR [PRESET.state ...]
//
// Each preset file is a saved CLAP state; its file name without the
// extension is the preset's label.

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "lv2/ttl_text.h"

namespace {

using vexlv2::ClapSide;

bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out.flush());
}

bool readPreset(const std::filesystem::path& path, vexlv2::PresetText& preset) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    preset = {path.stem().string(), text.str()};
    return bool(in);
}

// Symbols are C identifiers, unique within a plug-in, and never empty.
bool symbolsUsable(const ClapSide& side) {
    std::set<std::string> seen = {"latency", "freewheel", "in", "in_l", "in_r", "out_l", "out_r"};
    for (uint32_t i = 0; i < side.params->count(side.plugin); ++i) {
        clap_param_info info{};
        side.params->get_info(side.plugin, i, &info);
        const std::string symbol = vexlv2::portSymbol(info.name);
        if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])) || !seen.insert(symbol).second) {
            std::fprintf(stderr, "vex-lv2-ttl: parameter \"%s\" gives no usable port symbol (\"%s\")\n", info.name,
                         symbol.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vex-lv2-ttl BUNDLE_DIR [PRESET.state ...]\n");
        return 2;
    }
    const std::filesystem::path bundle = argv[1];
    std::vector<vexlv2::PresetText> presets(size_t(argc - 2));
    for (int i = 2; i < argc; ++i) {
        if (!readPreset(argv[i], presets[size_t(i - 2)])) {
            std::fprintf(stderr, "vex-lv2-ttl: cannot read %s\n", argv[i]);
            return 1;
        }
    }
    ClapSide side;
    if (!vexlv2::openClap(side)) {
        std::fprintf(stderr, "vex-lv2-ttl: the plug-in could not be created\n");
        return 1;
    }
    bool ok = symbolsUsable(side);
    std::error_code ec;
    std::filesystem::create_directories(bundle, ec);
    ok = ok && writeFile(bundle / "manifest.ttl", vexlv2::manifestTtl(presets)) &&
         writeFile(bundle / "vex50.ttl", vexlv2::pluginTtl(side)) &&
         (presets.empty() || writeFile(bundle / "presets.ttl", vexlv2::presetsTtl(side, presets)));
    vexlv2::closeClap(side);
    if (!ok) std::fprintf(stderr, "vex-lv2-ttl: cannot write the bundle's files into %s\n", argv[1]);
    return ok ? 0 : 1;
}
