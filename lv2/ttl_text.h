#pragma once
// The Turtle text of the bundle, written from the plug-in itself: the
// descriptor and the parameter table as the CLAP instance reports them
// (names, ranges, defaults, choice names), the port layout of ports.h.

#include <string>
#include <vector>

#include "lv2/clap_side.h"
#include "preset/preset.h"

namespace vexlv2 {

// The port symbol of a parameter name: lower case, words joined by "_", up
// to the first " (" (a remark in brackets is no part of the symbol).
std::string portSymbol(const std::string& name);

// The presets are announced by their load keys, which name them in the
// plug-in's URI (a host stores that URI).
std::string manifestTtl(const std::vector<vexpreset::Entry>& presets);
std::string pluginTtl(const ClapSide& side);
// Each preset as the values of its tone ports only: loading one leaves the
// player's guitar and computer settings as they are, as in the plug-in.
std::string presetsTtl(const ClapSide& side, const std::vector<vexpreset::Entry>& presets);

}  // namespace vexlv2
