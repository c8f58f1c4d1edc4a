#pragma once
// The Turtle text of the bundle, written from the plug-in itself: the
// descriptor and the parameter table as the CLAP instance reports them
// (names, ranges, defaults, choice names), the port layout of ports.h.

#include <string>
#include <vector>

#include "lv2/clap_side.h"

namespace vexlv2 {

// A factory preset: its label and the CLAP state text it stands for.
struct PresetText {
    std::string label;
    std::string stateText;
};

// The port symbol of a parameter name: lower case, words joined by "_", up
// to the first " (" (a remark in brackets is no part of the symbol).
std::string portSymbol(const std::string& name);

std::string manifestTtl(const std::vector<PresetText>& presets);
std::string pluginTtl(const ClapSide& side);
// Each preset as the parameter values and the state text it loads to.
std::string presetsTtl(ClapSide& side, const std::vector<PresetText>& presets);

}  // namespace vexlv2
