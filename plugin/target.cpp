#include <cmath>
#include <cstring>

#include "plugin/plugin.h"

namespace {

double onOff(double p) { return p > 0.5 ? 1.0 : 0.0; }

int tubeIndex(double p) {
    const long i = std::lround(p);
    return i < 0 ? 0 : i > 4 ? 4 : int(i);
}

void fillSetting(vex::Setting& s, const double* p, int law) {
    s.vol1 = vex::potTaper(p[2], law);
    s.vol2 = vex::potTaper(p[3], law);
    s.treble = vex::potTaper(p[5], law);
    s.middle = p[6] / 10.0;
    s.bass = vex::potTaper(p[7], law);
    s.master = vex::potTaper(p[8], law);
    s.level1 = vex::potTaper(p[4], law);
    s.presence = p[19] / 10.0;
    s.midBoost = onOff(p[9]);
    s.topBoost = onOff(p[10]);
    s.bassBoost = onOff(p[11]);
    s.ch1 = p[1] < 0.5 ? 1.0 : 0.0;
    s.lowIn = onOff(p[0]);
    s.soft = onOff(p[24]);
    s.bassMod = onOff(p[12]);
    s.late = onOff(p[25]);
    for (int k = 0; k < 3; ++k) s.tube[k] = tubeIndex(p[20 + k]);
}

}  // namespace

int osFactor(double p18) {
    const long os = std::lround(p18);
    return os <= 0 ? 1 : os == 1 ? 2 : 4;
}

vex::Target Plugin::target() const {
    double p[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i) p[i] = params[i].load();

    // Engines compare targets byte for byte: padding must not carry garbage.
    vex::Target t;
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    t.parts = vex::stockParts();
    const int law = vex::taperOf(p[14]);
    fillSetting(t.setting, p, law);
    t.tapAmp = p[13] > 0.5;
    t.taper = law;
    t.instLevel = p[17] / 1000.0;
    t.distortion = p[16] > 0.5;
    t.os = osFactor(p[18]);
    t.speaker = p[23] > 0.5;
    t.mismatch = p[26] / 100.0;
    t.eco = p[27] > 0.5;
    t.reverb = p[28] / 10.0;
    t.reverbNonlin = p[29];
    t.reverbLinear = p[29] <= 0.0;
    return t;
}
