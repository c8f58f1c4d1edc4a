#pragma once
// The foot controller's map: which MIDI Control Change moves which
// parameter, over which part of its range. The text form, one binding a line:
//
//   CC7=Master Volume
//   CC64=Mid Boost (S105)
//   CC11=Preamp 1 Volume 2..8
//
// A parameter by its name (as --list-params shows it, case ignored) or its
// id; an optional last word "LOW..HIGH" narrows the range the controller
// sweeps (values in the parameter's unit, '.' as the decimal point). Blank
// lines and lines starting with '#' are ignored.

#include <array>
#include <string>
#include <vector>

#include "host/clap_host.h"

namespace vexlive {

struct MidiBinding {
    int cc = 0;
    clap_id param = CLAP_INVALID_ID;
    std::string name;  // the parameter's own name
    double low = 0.0, high = 0.0;
    bool stepped = false;
};

struct MidiMap {
    std::vector<MidiBinding> bindings;
};

// What the audio thread reads: one entry per controller number, filled
// before processing starts and never changed while it runs.
struct CcTable {
    struct Entry {
        clap_id param = CLAP_INVALID_ID;
        double low = 0.0, high = 0.0;
        bool stepped = false;
    };
    std::array<Entry, 128> cc{};
};

// The map a player starts from: the expression pedal and the usual volume
// controller on the gains, the sustain-pedal range of switches on the
// boosts and the channel, the reverb send on the reverb.
const char* defaultMidiMapText();

// Reads a whole map; a bad line fails the map with its line number.
vexhost::Status parseMidiMap(const std::string& text, const std::vector<vexhost::ParamInfo>& params, MidiMap& map);
// The map in its own text form, with each range written out.
std::string formatMidiMap(const MidiMap& map);
CcTable ccTable(const MidiMap& map);

// The parameter value for a 7-bit controller value: linear over the
// binding's range, rounded to a whole step for stepped parameters (a
// switch is on from 64).
double ccToValue(const CcTable::Entry& entry, int value);

}  // namespace vexlive
