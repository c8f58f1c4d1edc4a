#pragma once
// The core used with valve distortion off: the whole preamp as one linear
// network (every valve replaced by its small-signal model), compiled into a
// single-input state-space system. Control changes glide as in the
// nonlinear core; each glide step compiles a new system and cross-fades the
// outputs of the old and the new one over 256 samples. With the signal tap
// "Amp" the linearised power amplifier and the reverb follow.
#include <iterator>
#include <vector>

#include "linear/pa_linear.h"
#include "core/core.h"
#include "linear/lin_net.h"
#include "linear/small_signal.h"
#include "reverb/reverb_circuit.h"

namespace vex {

// Grid-cathode voltages watched for the drive meters: V101A, V101B, V102A,
// V102B and V103B.
extern const std::vector<NodePair> MON;

class LinCore : public CoreBase {
public:
    explicit LinCore(double fs);

    void setTarget(const Target& target) override;
    void tick() override;
    double step(double x) override;
    int isNl() const override { return 0; }
    int osOf() const override { return 1; }
    bool lowOf() const override { return work.lowIn > 0.5; }
    int chOf() const override { return work.ch1 > 0.5 ? 1 : 2; }
    CoreBase* clone() const override { return new LinCore(*this); }
    void assign(const CoreBase& other) override { *this = static_cast<const LinCore&>(other); }

    // Silences the signal state and ends a running cross-fade.
    void reset();

    // drive (CoreBase): largest |monitor| per volt of input since the meters read it.
    double fs;                   // host sample rate
    LinSys sys;                  // system in use
    LinSys old;                  // previous system during a cross-fade
    std::vector<double> z;       // capacitor history currents
    std::vector<double> vc;      // capacitor voltages of the last sample
    bool fading = false;
    double fadePos = 1.0;        // 0..1 through the cross-fade
    double gain = 1.0;           // output normalisation of the new system
    double gainOld = 1.0;        // and of the old one
    int fadeLen = 256;
    Setting work;                // settings in effect (gliding)
    Setting req;                 // settings last requested
    Parts parts;                 // circuit values
    bool built = false;
    std::vector<TriSS> triss;    // small-signal valves, when useTriss
    bool useTriss = false;       // a valve type differs from the 12AX7
    int tickCount = 0;           // samples since the last glide step
    bool tap = false;            // signal tap "Amp"
    PaLin palin;                 // linearised power amplifier
    double level = 0.1;          // instrument level (volts peak at full scale)
    trev::Rev reverb;
    bool reverbReady = false;

private:
    // A system's capacitor voltages, output and monitors, packed. A monitor
    // that watches a capacitor's own voltage (each valve's grid-cathode
    // capacitance) has the same row as that capacitor, bit for bit: it reads
    // the capacitor's product instead of a copy of it.
    struct Packed {
        PackedRows rows;
        int monitors = 0;
        int monRow[std::size(decltype(drive){})] = {};  // row of each monitor's product
    };
    static void pack(const LinSys& s, Packed& r);

    void rebuild(bool crossFade, bool newValves);
    void retune();
    void setPowerAmpAndReverb(const Target& t);
    double stepSystem(double u);
    double stepFading(double u);

    double glideA_;  // per-256-sample glide factor (15 ms)
    LinNet net_;      // the netlist of sys, rewritten by glide steps
    LinWork netWork_; // its compile work areas
    Packed rows_;     // sys, packed
    Packed rowsOld_;  // old, packed
};

}  // namespace vex
