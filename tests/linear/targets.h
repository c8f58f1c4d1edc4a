#pragma once
// Targets for the linear-path tests.
#include "circuit/parts.h"
#include "circuit/target.h"

namespace lintest {

// The stock circuit with every pot at the middle of its travel, switches off,
// channel "Preamp 1", stock valves, signal tap "Preamp", no reverb.
inline vex::Target plainTarget() {
    vex::Target t;
    t.parts = vex::stockParts();
    vex::Setting& s = t.setting;
    s.vol1 = s.vol2 = s.treble = s.bass = s.master = s.level1 = vex::potTaper(5.0, 0);
    s.middle = 0.5;
    s.presence = 0.5;
    t.instLevel = 0.1;
    return t;
}

// The plug-in's default parameters: knobs 5.5 / 8 / 1.5, the boosts and the
// Bass and Soft modifications on, 5751 valves, tap "Amp", 8 % mismatch.
inline vex::Target defaultTarget() {
    vex::Target t;
    t.parts = vex::stockParts();
    vex::Setting& s = t.setting;
    s.vol1 = s.vol2 = s.level1 = vex::potTaper(5.5, 0);
    s.treble = s.bass = s.master = vex::potTaper(8.0, 0);
    s.middle = 0.15;
    s.presence = 0.15;
    s.midBoost = s.topBoost = s.bassBoost = s.bassMod = s.soft = 1.0;
    s.tube[0] = s.tube[1] = s.tube[2] = 3;
    t.tapAmp = true;
    t.instLevel = 0.1;
    t.distortion = true;
    t.os = 2;
    t.mismatch = 0.08;
    return t;
}

}  // namespace lintest
