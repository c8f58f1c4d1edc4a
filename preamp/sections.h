#pragma once
// The five section netlists of the preamp, written from the component values
// and the control positions.
#include <vector>

#include "preamp/netlist.h"
#include "circuit/parts.h"

namespace vex {

inline constexpr int N_SECTIONS = 5;

// Exactly five netlists, section 0 (input network) first.
std::vector<Net> defs(const Parts& p, const Setting& s);

// Writes the element values of the five sections for new values into
// netlists that defs built (their node structure is kept and no name is
// looked up, so nothing is allocated). False, with the values unspecified,
// when the netlists do not have the elements these values give (a different
// input jack): build them with defs instead.
bool rewriteValues(const Parts& p, const Setting& s, std::vector<Net>& nets);

}  // namespace vex
