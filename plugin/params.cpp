/*
 * Defines the parameter table and the CLAP params extension built on it. Each parameter's range,
 * default and choice names come from PD, and clampParam keeps values inside those ranges.
 * storeParam publishes a value and raises paramsChanged. par_flush applies host events and sends
 * the editor's queued events.
 */
#include <cmath>
#include <cstring>

#include "plugin/numtext.h"
#include "plugin/plugin.h"

namespace {

// Choice names are indexed by the parameter's rounded value; each array's length equals the
// nChoices given in its PD row.
const char* const N_INP[] = {"HIGH (~1 mV)", "LOW (~30 mV)"};
const char* const N_CH[] = {"Preamp 1 (high gain)", "Preamp 2"};
const char* const N_ONOFF[] = {"Off", "On"};
const char* const N_UMB[] = {"Original", "Bass mod C2 C3 C14"};
const char* const N_TAPL[] = {"Preamp", "Amp"};
const char* const N_TAP[] = {"Log 15 %", "Log 10 %", "Linear"};
const char* const N_OS[] = {"1x", "2x", "4x"};
// The tube rows default to 3, which picks 5751 in this list.
const char* const N_TUBE[] = {"12AX7 / ECC83 (stock)", "12AT7 / ECC81", "12AU7 / ECC82", "5751", "12AY7"};

// Choice parameters are stepped enums, so hosts can show them as lists; continuous ones are only
// automatable.
constexpr clap_param_info_flags CHOICE_FLAGS =
    CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM;

}  // namespace

namespace qvin {
const char* const N_REF[2] = {"Peak of your playing (auto)", "0 dBFS (fixed, before this version)"};
}

// One row per parameter id (clap/vex_params.h), in id order. Ids are stored in
// saved states and host projects: never reorder.
const ParamDesc PD[N_PARAMS] = {
    {"Input jack", 0, 1, 0, N_INP, 2},                                              // P_INPUT_JACK
    {"Channel", 0, 1, 0, N_CH, 2},                                                  // P_CHANNEL
    {"Preamp 1 Volume", 0, 10, 5.5, nullptr, 0},                                    // P_VOLUME1
    {"Preamp 2 Volume", 0, 10, 5.5, nullptr, 0},                                    // P_VOLUME2
    {"Preamp 1 Level (Preamp 1 only)", 0, 10, 5.5, nullptr, 0},                     // P_LEVEL1
    {"Treble", 0, 10, 8, nullptr, 0},                                               // P_TREBLE
    {"Middle", 0, 10, 1.5, nullptr, 0},                                             // P_MIDDLE
    {"Bass", 0, 10, 8, nullptr, 0},                                                 // P_BASS
    {"Master Volume", 0, 10, 8, nullptr, 0},                                        // P_MASTER
    {"Mid Boost (S105)", 0, 1, 1, N_ONOFF, 2},                                      // P_MID_BOOST
    {"Top Boost (S104)", 0, 1, 1, N_ONOFF, 2},                                      // P_TOP_BOOST
    {"Bass Boost (pull switch)", 0, 1, 1, N_ONOFF, 2},                              // P_BASS_BOOST
    {"Bass mod", 0, 1, 1, N_UMB, 2},                                                // P_BASS_MOD
    {"Signal tap (amp: FX loop + power amp, Presence)", 0, 1, 1, N_TAPL, 2},        // P_SIGNAL_TAP
    {"Volume/Treble/Bass pot taper", 0, 2, 0, N_TAP, 3},                            // P_TAPER
    {"Output level (dB)", -36, 24, 0, nullptr, 0},                                  // P_OUTPUT_LEVEL
    {"Tube distortion", 0, 1, 1, N_ONOFF, 2},                                       // P_DISTORTION
    {"Instrument level (mV peak)", 1, 5000, 100, nullptr, 0},                       // P_INST_LEVEL
    {"Oversampling (distortion)", 0, 2, 1, N_OS, 3},                                // P_OVERSAMPLING
    {"Presence", 0, 10, 1.5, nullptr, 0},                                           // P_PRESENCE
    {"Tube V101", 0, 4, 3, N_TUBE, 5},                                              // P_TUBE_V101
    {"Tube V102", 0, 4, 3, N_TUBE, 5},                                              // P_TUBE_V102
    {"Tube V103", 0, 4, 3, N_TUBE, 5},                                              // P_TUBE_V103
    {"Speaker (15\" CB158, Portaflex-size vented box)", 0, 1, 0, N_ONOFF, 2},       // P_SPEAKER
    {"Soft (mod: C3 at V101B removed)", 0, 1, 1, N_ONOFF, 2},                       // P_SOFT
    {"Late (mod: 2.2 MOhm before Preamp 2 Volume)", 0, 1, 0, N_ONOFF, 2},           // P_LATE
    {"Power tube mismatch (%)", 0, 10, 8, nullptr, 0},                              // P_MISMATCH
    {"Eco (2x: power amp at base rate, about 1/3 less CPU)", 0, 1, 0, N_ONOFF, 2},  // P_ECO
    {"Reverb (needs signal tap: amp)", 0, 10, 0, nullptr, 0},                       // P_REVERB
    {"Reverb tank nonlinearity (0 = linear)", 0, 10, 5, nullptr, 0},                // P_REVERB_NONLIN
    {"Input reference", 0, 1, 0, qvin::N_REF, 2},                                   // P_INPUT_REF
};

double clampParam(int index, double value) {
    // fmin/fmax would drop a NaN; these comparisons turn it into the maximum.
    const double hi = value < PD[index].max ? value : PD[index].max;
    // For Output level (-36 to 24), 30 gives hi 24, and -40 gives hi -40 and then -36. NaN fails
    // value < max, so hi becomes 24.
    return hi > PD[index].min ? hi : PD[index].min;
}

void storeParam(Plugin& pl, int index, double value) {
    // The value is stored before the flag is raised, so a reader that sees paramsChanged finds the
    // new value.
    pl.params[index].exchange(value);
    pl.paramsChanged.exchange(true);
}

namespace {

// Counts every row of PD; ids run from 0 to N_PARAMS - 1.
uint32_t par_count(const clap_plugin*) { return N_PARAMS; }

bool par_info(const clap_plugin*, uint32_t index, clap_param_info* info) {
    if (index >= uint32_t(N_PARAMS) || !info) return false;
    const ParamDesc& d = PD[index];
    // Zeroing first leaves the unused bytes of the fixed name and module buffers cleared.
    std::memset(info, 0, sizeof *info);
    // The id is the row index, so host ids and PD order are one and the same.
    info->id = index;
    info->flags = d.choices ? CHOICE_FLAGS : CLAP_PARAM_IS_AUTOMATABLE;
    info->cookie = nullptr;
    // formatC truncates to the buffer size, so a long name is cut short instead of overrunning the
    // field.
    formatC(info->name, sizeof info->name, "%s", d.name);
    formatC(info->module, sizeof info->module, "%s", "Tavrel VEX 50");
    info->min_value = d.min;
    info->max_value = d.max;
    info->default_value = d.def;
    return true;
}

bool par_value(const clap_plugin* p, clap_id id, double* out) {
    // Reads the shared value, which host events and the editor both write through storeParam.
    if (id >= uint32_t(N_PARAMS) || !out) return false;
    *out = self(p).params[id].load();
    return true;
}

void par_flush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
    Plugin& pl = self(p);
    // Host changes are applied before the editor's events are sent, so a single flush serves both
    // directions.
    apply_events(pl, in);
    emit_gui(pl, out);
}

}  // namespace

// Member order follows clap_plugin_params: count, get_info, get_value, value_to_text,
// text_to_value and flush.
const clap_plugin_params EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};
