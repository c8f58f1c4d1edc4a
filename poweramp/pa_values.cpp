// The power amplifier's values from the preamp's component values.
#include "poweramp/pa_cache.h"

namespace vex {

// Each amplifier value is copied from one fixed part field, not in order of the part numbers;
// presence and mismatch come from the caller, not from the parts.
tpa::Vals paVals(const Parts& p, double presence, double mismatch) {
    tpa::Vals v;
    v.cIn1 = p.pa41;
    v.cIn2 = p.pa42;
    v.cPiA = p.pa43;
    v.cPiB = p.pa14;
    v.cPlates = p.pa15;
    v.cDrive = p.pa44;
    v.rFbShunt = p.pa17;
    v.potPres = p.pa12;
    v.cPres = p.pa13;
    v.rFb = p.pa16;
    v.presence = presence;
    v.mismatch = mismatch;
    return v;
}

// The same mapping over stockParts(), so only presence and mismatch can differ between calls.
tpa::Vals defaultPaVals(double presence, double mismatch) { return paVals(stockParts(), presence, mismatch); }

}  // namespace vex
