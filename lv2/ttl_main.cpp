// vex-lv2-ttl: writes the Turtle files of the LV2 bundle from the plug-in
// itself, at build time: the plug-ins, the UI and the factory preset bank
// compiled into the plug-in.
//
//   vex-lv2-ttl BUNDLE_DIR

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "lv2/ttl_text.h"

namespace {

using vexlv2::ClapSide;

bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out.flush());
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: vex-lv2-ttl BUNDLE_DIR\n");
        return 2;
    }
    const std::filesystem::path bundle = argv[1];
    const std::vector<vexpreset::Entry>& presets = vexpreset::factoryBank();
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
         writeFile(bundle / "presets.ttl", vexlv2::presetsTtl(side, presets));
    vexlv2::closeClap(side);
    if (!ok) std::fprintf(stderr, "vex-lv2-ttl: cannot write the bundle's files into %s\n", argv[1]);
    return ok ? 0 : 1;
}
