/*
 * Reads every parameter once and turns the values into the engine's vex::Target: pots go through
 * vex::potTaper with the law chosen by P_TAPER, switches become 0/1 at the 0.5 threshold, and
 * other values are scaled into their engine units. osFactor maps the oversampling choice to a rate
 * factor.
 */
#include <cmath>
#include <cstring>

#include "plugin/plugin.h"

namespace {

double onOff(double p) { return p > 0.5 ? 1.0 : 0.0; }

int tubeIndex(double p) {
    const long i = std::lround(p);
    // Rounds, then clamps to 0..4: 2.6 gives 3, -1 gives 0, 7 gives 4.
    return i < 0 ? 0 : i > 4 ? 4 : int(i);
}

void fillSetting(vex::Setting& s, const double* p, int law) {
    s.vol1 = vex::potTaper(p[P_VOLUME1], law);
    s.vol2 = vex::potTaper(p[P_VOLUME2], law);
    s.treble = vex::potTaper(p[P_TREBLE], law);
    // Middle and presence are only divided by ten, never tapered.
    s.middle = p[P_MIDDLE] / 10.0;
    s.bass = vex::potTaper(p[P_BASS], law);
    s.master = vex::potTaper(p[P_MASTER], law);
    s.level1 = vex::potTaper(p[P_LEVEL1], law);
    s.presence = p[P_PRESENCE] / 10.0;
    s.midBoost = onOff(p[P_MID_BOOST]);
    s.topBoost = onOff(p[P_TOP_BOOST]);
    s.bassBoost = onOff(p[P_BASS_BOOST]);
    // Inverted switch: a value below 0.5 selects channel 1.
    s.ch1 = p[P_CHANNEL] < 0.5 ? 1.0 : 0.0;
    s.lowIn = onOff(p[P_INPUT_JACK]);
    s.soft = onOff(p[P_SOFT]);
    s.bassMod = onOff(p[P_BASS_MOD]);
    s.late = onOff(p[P_LATE]);
    for (int k = 0; k < 3; ++k) s.tube[k] = tubeIndex(p[P_TUBE_V101 + k]);
}

}  // namespace

int osFactor(double oversampling) {
    const long os = std::lround(oversampling);
    // Rounded choice 0 or below gives 1, 1 gives 2, 2 and above give 4; 1.4 rounds to 1, so 2.
    return os <= 0 ? 1 : os == 1 ? 2 : 4;
}

vex::Target Plugin::target() const {
    double p[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i) p[i] = params[i].load();

    // Engines compare targets byte for byte: padding must not carry garbage.
    vex::Target t;
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    t.parts = vex::stockParts();
    const int law = vex::taperOf(p[P_TAPER]);
    fillSetting(t.setting, p, law);
    t.tapAmp = p[P_SIGNAL_TAP] > 0.5;
    t.taper = law;
    t.instLevel = p[P_INST_LEVEL] / 1000.0;
    t.distortion = p[P_DISTORTION] > 0.5;
    t.os = osFactor(p[P_OVERSAMPLING]);
    t.speaker = p[P_SPEAKER] > 0.5;
    t.mismatch = p[P_MISMATCH] / 100.0;
    t.eco = p[P_ECO] > 0.5;
    t.reverb = p[P_REVERB] / 10.0;
    t.reverbNonlin = p[P_REVERB_NONLIN];
    // Any value of zero or below selects the linear reverb.
    t.reverbLinear = p[P_REVERB_NONLIN] <= 0.0;
    return t;
}
