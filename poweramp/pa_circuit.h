#pragma once
// The power amplifier as one nodal circuit: effects-loop return buffer,
// long-tailed-pair phase inverter (12AX7), two EL34 in push-pull with fixed
// grid bias, output transformer with a saturating, hysteretic core, global
// negative feedback from the 8-ohm tap through the presence network, the
// loudspeaker in its vented cabinet as the electrical load, and the power
// supply whose filter chain also feeds (and sags) the preamp's three rails.
//
// tpa::build writes the netlist, tpa::devFn evaluates its valves, diodes and
// transformer core, and tpa::Core owns the compiled circuit with its runner.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dk/compiler.h"
#include "dk/net.h"
#include "dk/runner.h"
#include "valves/pentode.h"
#include "valves/triode.h"

namespace tpa {

// The values that follow the preamp's parts and controls. Twelve doubles and
// nothing else: the record's raw bytes form the operating-point cache key.
struct Vals {
    double cIn1 = 2.2e-6;     // input coupling capacitor, in series with cIn2
    double cIn2 = 2.2e-6;     // second input coupling capacitor
    double cPiA = 2.2e-8;     // coupling into phase-inverter grid A
    double cPiB = 1e-8;       // phase-inverter grid B to the feedback node
    double cPlates = 4.7e-11; // between the two phase-inverter plates
    double cDrive = 2.2e-8;   // phase inverter to the output grids (both)
    double rFbShunt = 4700;   // feedback node to ground
    double potPres = 22000;   // presence pot
    double cPres = 1e-7;      // presence capacitor
    double rFb = 100000;      // global feedback resistor from the 8-ohm tap
    double presence = 0.5;    // presence pot position 0..1
    double mismatch = 0;      // power-tube mismatch as a fraction
};
static_assert(sizeof(Vals) == 12 * sizeof(double), "Vals holds nothing but twelve doubles");

// Number of leading Vals members that are component values (the rest are
// presence and mismatch, which glide instead of rebuilding).
inline constexpr int N_PART_VALS = 10;

// Whether the component values (presence and mismatch aside) agree byte for byte.
inline bool samePartVals(const Vals& a, const Vals& b) {
    return std::memcmp(&a, &b, N_PART_VALS * sizeof(double)) == 0;
}

// The values every core is built with. SI units: ohms, farads, henries,
// volts (RMS for windings), hertz; speaker volumes in litres.
struct Fixed {
    double rSrc = 1000;                    // series resistance of the audio source
    double rLoopIn = 22819.148936170215;   // load at the effects-loop return
    double rPiGrid = 1e6;                  // phase-inverter grid resistors to the tail
    double rPiK = 470;                     // common cathode resistor
    double rTail = 1e4;                    // tail resistor to the feedback node
    double rPlateA = 82000;                // plate load of triode A
    double rPlateB = 100000;               // plate load of triode B
    double rGridLeak = 220000;             // output grid leak to the bias supply
    double rGridStop = 5600;               // output grid stopper
    double rScreen = 470;                  // screen resistor
    double zPrimary = 4000;                // plate-to-plate impedance at 8 ohms
    double lPrimary = 40;                  // primary inductance
    double rPrimary = 80;                  // primary resistance (both halves)
    double rSecondary = 0.25;              // secondary resistance
    double kHalves = 0.9995;               // coupling of the primary halves
    double kSecondary = 0.999;             // coupling primary half - secondary
    double cPrimary = 4e-10;               // capacitance across the primary
    double rPrimaryShunt = 100000;         // resistance across the primary
    double vMains = 230;                   // mains voltage
    double fMains = 50;                    // mains frequency
    double vHt = 297.5;                    // high-tension winding (each half)
    double rMains = 1;                     // mains source resistance
    double rHt = 15;                       // resistance of each HT half
    double lMains = 5;                     // mains primary inductance
    double kMainsHt = 0.998;               // coupling primary - HT windings
    double kHtHalves = 0.9995;             // coupling of the HT halves
    double kHtBias = 0.997;                // coupling HT - bias winding
    double cReservoir = 1e-4;              // reservoir at "B1"
    double lChoke = 5;                     // choke "B1"-"chk"
    double rChoke = 100;                   // choke resistance "chk"-"B2"
    double cB2 = 1e-4;                     // capacitor at "B2"
    double rB2B3 = 10000;                  // "B2"-"B3"
    double cB3 = 5e-5;                     // capacitor at "B3"
    double rB3R260 = 10000;                // "B3"-"R260"
    double rR260R252 = 10000;              // "R260"-"R252"
    double rR252R240 = 10000;              // "R252"-"R240"
    double cR260 = 5e-5;                   // capacitor at "R260"
    double cR252 = 5e-5;                   // capacitor at "R252"
    double cR240 = 4.7e-5;                 // capacitor at "R240"
    double rLoad260 = 100000;              // "R260" to ground
    double rLoad252 = 252000;              // "R252" to ground
    double rLoad240 = 400000;              // "R240" to ground
    double vBiasWinding = 86;              // bias winding voltage
    double rBias = 50;                     // bias winding (or source) resistance
    double rBiasFilt1 = 22000;             // "bm"-"b48"
    double cBiasFilt1 = 2.2e-5;            // capacitor at "b48"
    double rBiasFilt2 = 15000;             // "b48"-"BIAS"
    double cBias = 1e-5;                   // capacitor at "BIAS"
    double rBiasLoad = 45000;              // "BIAS" to ground
    std::int32_t secondaryReversed = 0;    // secondary wound the other way round
    std::int32_t noFeedback = 0;           // omit the global feedback resistor
    std::int32_t otSaturation = 1;         // add the transformer core device
    std::int32_t dcSupply = 1;             // two DC sources instead of the mains transformer
    double vHtDc = 408.9;                  // HT DC source (with dcSupply)
    double rHtDc = 97;                     // its source resistance
    double vBiasDc = -65.87;               // bias DC source (with dcSupply)
    double spkRe = 6.15;                   // voice-coil resistance
    double spkLe = 3.3e-4;                 // voice-coil inductance
    double spkRLe = 20;                    // resistance across the voice-coil inductance
    double spkFs = 34.2;                   // loudspeaker resonance
    double spkQms = 5;                     // mechanical Q
    double spkQes = 0.365;                 // electrical Q
    double spkVas = 336;                   // equivalent air volume
    double boxVb = 78;                     // cabinet volume
    double boxFb = 50;                     // port tuning
    double boxQl = 7;                      // cabinet loss Q
};

// Phase-inverter 12AX7 (Dempwolf constants).
inline constexpr b15::TriodeD T12AX7{0.002019059, 2.02928, 100.0, 1.26, 0.0008277479640861842};

// Output-transformer core: {a, b, h}. Saturation current (lambda/a)(lambda/b)^6,
// hysteresis loop height from h (flux in volt-seconds).
inline constexpr double OT_SAT[3] = {40.0, 2.0, 0.15};

// Device kinds understood by devFn.
enum DevKind { TRIODE = 0, PENTODE = 1, DIODE = 2, CORE = 3 };

// Device groups of the runner: the signal path and the supply rectifiers.
enum DevGroup { SIGNAL_GROUP = 0, SUPPLY_GROUP = 1 };

// Inputs and outputs of the compiled circuit.
enum Input { IN_AUDIO = 0, IN_SUPPLY = 1, IN_I240 = 2, IN_I252 = 3, IN_I260 = 4, IN_BIAS = 5, N_IN = 6 };
enum Output { OUT_S8 = 0, OUT_R240 = 1, OUT_R252 = 2, OUT_R260 = 3, N_OUT = 4 };

// The result of build: netlist, devices, group per device, and the device
// indices of the two output pentodes ("a5" side first).
struct Built {
    dk::Net net;
    std::vector<dk::Dev> devs;
    std::vector<int> groups;
    int pent[2] = {-1, -1};
    int presR = -1;  // the presence resistor "x"-"px" in net.rs
};

Built build(const Fixed& fixed, const Vals& vals);

// The presence resistor: the pot's part above its wiper, at least 1 ohm.
double presenceOhms(const Vals& v);

// Device function of the power amplifier's runner (kinds above).
void devFn(const dk::Dev& dev, const double* v, double* i, double* J);
// Builds the lookup tables devFn reads (the EL34's, the rectifier's) now, so
// that the audio thread never builds them; cheap after the first call.
void buildDeviceTables();

// A compiled power amplifier with its solver state. Copyable by value: the
// operating-point cache stores whole cores.
class Core {
public:
    double rate = 48000;   // circuit sample rate
    Fixed fixed;
    Vals vals;
    dk::Net net;           // netlist in use
    dk::Runner runner;
    Built built;           // devices, groups and pentodes of the last build (its netlist moved to net)
    double phase = 0;      // mains phase (full mains model)
    double dPhase = 0;     // its increment per sample
    double peak = 0;       // largest |speaker voltage| seen
    double out = 0;        // last speaker voltage
    double rail[3] = {0, 0, 0};  // last "R240", "R252", "R260" voltages
    dk::Compiler compiler; // keeps the last inverse for cheap rebuilds
    std::int64_t samples = 0;    // samples run since init
    // Bounds of the pruned products' inputs [x, u, i] (see pa_core.cpp),
    // and the work areas of an in-place recompile: both sized by apply, so
    // that glide steps allocate nothing.
    std::vector<double> pruneScale;
    dk::CompileWork glideWork;

    // Prepares the core at a sample rate with guessed node voltages near the
    // operating point; running the circuit (settling) does the rest.
    void init(double rate, const Vals& v);
    // Rebuilds and recompiles for new values, keeping the circuit's state and
    // the transformer core's magnetisation.
    void apply(const Vals& v);
    // The same for values that differ from the present ones at most in
    // presence and mismatch, the glided values: mismatch only scales the two
    // pentodes, presence moves one resistor, so the circuit is recompiled in
    // place (allocation-free) with the solver's history kept. Falls back to
    // apply when other values differ or the in-place compile fails.
    void retune(const Vals& v);
    // One sample: audio input (volts) and the extra currents drawn from the
    // preamp rails "R240", "R252", "R260" (amperes). Returns the speaker
    // voltage; records it, the peak and the rail voltages.
    double run(double audio, double i240, double i252, double i260);

private:
    void presetNodes();
};

}  // namespace tpa
