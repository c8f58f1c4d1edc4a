#pragma once
// The five section netlists of the preamp, written from the component values
// and the control positions.
#include <vector>

#include "preamp/netlist.h"
#include "circuit/parts.h"

namespace vex {

// Exactly five netlists, section 0 (input network) first.
std::vector<Net> defs(const Parts& p, const Setting& s);

}  // namespace vex
