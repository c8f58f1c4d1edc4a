/*
 * Fills in the layout tables the header declares and maps a knob number to its parameter and a
 * drive value to a meter bar length. Knob index k picks the same knob in KG, KNAME and KPARAM, so
 * the three tables must keep the same order. Knobs 9..12 sit in the lower panel and take their
 * parameters from knobParam's own table.
 */
#include "editor/panel_layout.h"

#include <algorithm>
#include <cmath>

namespace vexgui {

// Boxes are in picture pixels. Several keys repeat: t, m and b name both a boost and a tone knob,
// and v1 names both the volume and PULL ON. A lookup by key alone can therefore match more than
// one legend.
const Legend LG[N_LEGENDS] = {
    {"PULL BOOST", "t", 1101, 48, 87, 13},
    {"PULL BOOST", "m", 1278, 47, 88, 14},
    {"PULL BOOST", "b", 1455, 48, 86, 13},
    {"INPUTS", "", 142, 64, 61, 14},
    {"PREAMP 1 VOLUME", "v1", 354, 64, 153, 16},
    {"PREAMP 2 VOLUME", "v2", 534, 64, 154, 16},
    {"PREAMP 1 LEVEL", "pl", 722, 65, 137, 16},
    {"MASTER VOLUME", "mv", 897, 66, 139, 16},
    {"TREBLE", "t", 1112, 66, 65, 15},
    {"MIDDLE", "m", 1291, 66, 63, 15},
    {"BASS", "b", 1477, 66, 43, 15},
    {"PRESENCE", "pres", 1628, 66, 85, 15},
    {"REVERB", "rev", 1811, 67, 65, 15},
    {"STANDBY", "", 1966, 67, 72, 15},
    {"POWER", "", 2120, 68, 60, 14},
    {"SENSITIVITY", "", 122, 102, 106, 15},
    {"HIGH", "jh", 78, 154, 43, 15},
    {"LOW", "jl", 235, 154, 36, 15},
    {"MADE IN ENGLAND", "", 117, 291, 134, 13},
    {"PULL ON", "v1", 401, 46, 57, 12},
};

// Each row holds the key, the printed scale's centre and radius, the rotation centre, then cap,
// capR and skirtR. Only mv (cap 1) and pres (cap 2) have nonzero cap and skirt radii.
const KnobGeom KG[N_PHOTO_KNOBS] = {
    {"v1", 434.8, 166.1, 65.5, 417.1, 156.1, 0, 0, 0},
    {"v2", 613.7, 167.1, 65.1, 602.2, 156.8, 0, 0, 0},
    {"pl", 790.7, 167.6, 64.6, 785.3, 157.2, 0, 0, 0},
    {"mv", 967.6, 168.3, 64.4, 973.4, 161.0, 1, 24.5, 42.7},
    {"t", 1145.3, 168.6, 64.5, 1152.1, 157.9, 0, 0, 0},
    {"m", 1321.3, 168.6, 64.1, 1334.2, 157.7, 0, 0, 0},
    {"b", 1495.9, 169.1, 64.1, 1514.9, 158.0, 0, 0, 0},
    {"pres", 1666.9, 167.0, 63.3, 1686.0, 161.4, 2, 23.8, 43.6},
    {"rev", 1839.8, 168.3, 63.5, 1870.6, 156.9, 0, 0, 0},
};

const char* const KNAME[N_PHOTO_KNOBS] = {"PREAMP 1 VOLUME", "PREAMP 2 VOLUME", "PREAMP 1 LEVEL",
                                          "MASTER VOLUME",   "TREBLE",          "MIDDLE",
                                          "BASS",            "PRESENCE",        "REVERB"};
const int KPARAM[N_PHOTO_KNOBS] = {P_VOLUME1, P_VOLUME2, P_LEVEL1,   P_MASTER, P_TREBLE,
                                   P_MIDDLE,  P_BASS,    P_PRESENCE, P_REVERB};

const double KN_X[3] = {935, 1035, 1135};
const double SW_X[6] = {56, 168, 280, 392, 726, 810};
const int SW_P[6] = {P_BASS_MOD, P_SIGNAL_TAP, P_DISTORTION, P_SPEAKER, P_SOFT, P_LATE};
const char* const TUBE_SHORT[5] = {"12AX7", "12AT7", "12AU7", "5751", "12AY7"};

// Example: knobParam(4) gives KPARAM[4] = P_TREBLE; knobParam(10) gives LOWER_PARAM[1] =
// P_OUTPUT_LEVEL; knobParam(13) and knobParam(-1) give -1.
int knobParam(int k) {
    static const int LOWER_PARAM[4] = {P_INST_LEVEL, P_OUTPUT_LEVEL, P_MISMATCH, P_REVERB_NONLIN};
    if (k >= 0 && k < N_PHOTO_KNOBS) return KPARAM[k];
    if (k >= N_PHOTO_KNOBS && k < N_KNOBS) return LOWER_PARAM[k - N_PHOTO_KNOBS];
    return -1;
}

// NaN fails drive > 0 as well, so it draws like silence.
double meterBarWidth(double drive) {
    // A silent or invalid meter shows no bar (log10 of 1 is 0).
    const double d = drive > 0 ? drive : 0.0;
    // Worked numbers: d = 1 gives log10(5.5) ≈ 0.740, about 54.8 units. d = 2 gives log10(10) = 1,
    // the full 74. Any larger d is held at 74 by min.
    return 74.0 * std::min(1.0, std::log10(1.0 + 4.5 * d));
}

// Drives whose widths round to the same whole unit give equal lengths, so only changes of about
// half a unit or more show here.
int meterBarLength(double drive) { return static_cast<int>(std::lround(meterBarWidth(drive))); }

}  // namespace vexgui
