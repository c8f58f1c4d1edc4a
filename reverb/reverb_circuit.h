#pragma once
#include <cstdint>
#include <vector>

#include "dk/compiler.h"
#include "dk/net.h"
#include "dk/runner.h"
#include "reverb/spring_tank.h"

// Reverb driver and recovery circuit: an op-amp driver pushing
// current through the tank's drive coil, the spring tank, and an
// op-amp recovery stage behind the pickup coil ending at the level pot. The
// op-amp stages and coils are one DK netlist with a soft-clipping device at
// every op-amp output; the tank runs between two solver samples, driven by
// the coil current and feeding back the pickup EMF (and, nonlinear, a
// back-EMF into the drive coil).
namespace trev {

// Clipping device of an op-amp output (kind 0, one port (o, ground)).
// v = port voltage, L = dev.scale (volts). The limit travels in the device
// record itself, so a copied runner needs no pointer fixed up.
//   u1 = (v - L)/0.002, u2 = (-v - L)/0.002, sp(u) = ln(1 + e^u), s(u) = e^u/(1 + e^u)
//   i  = 20 (sp(u1) - sp(u2))          amperes, from the output node to ground
//   di/dv = 10000 (s(u1) + s(u2))      siemens
// Almost no current inside +-L; beyond it a 10 kS sink that holds the output
// (behind the op-amp's 100 ohm output resistance) near +-L.
void devFn(const dk::Dev& dev, const double* v, double* i, double* J);

class Rev {
public:
    // Component values (ohms, farads, henries); nodes in quotes.
    double rMix = 1e6;          // input-gain denominator (not an element)
    double rSend = 330e3;       // input-gain numerator (not an element)
    double cIn1 = 2.2e-6;       // input coupling capacitor, in series with cIn2
    double rSrc = 1000;         // source resistance of the input
    double cIn2 = 2.2e-6;       // second input coupling capacitor
    double rIn = 39e3;          // "RN" to ground
    double rRet = 150e3;        // output-gain formula only (not an element)
    double rLoad = 220e3;       // "W" to ground (load on the level pot)
    double rDivTop = 33e3;      // "RN" to "Pd"
    double rDivBot = 22e3;      // "Pd" to ground
    double rFbLeg = 1000;       // "Nd" to "E"
    double rFbShunt = 39e3;     // "E" to ground
    double cFbShunt = 22e-9;    // "E" to ground
    double rFb = 150e3;         // "DR" to "Nd"
    double cFb = 270e-12;       // "DR" to "Nd"
    double rOutA = 100;         // "Od" to "DR"
    double rOutB = 100;         // "Oa" to "DR"
    double rSense = 28;         // "DR" to "Lt" (drive coil series resistance; coil current sensed across it)
    double lDrive = 0.024;      // drive coil inductance
    double rPickSrc = 200;      // source resistance of the pickup EMF
    double lPickup = 0.357;     // pickup coil inductance
    double rPickLoad = 100e3;   // "RO" to ground
    double cPickLoad = 47e-12;  // "RO" to ground
    double rRecFb = 220e3;      // "O1" to "N1"
    double cRecFb = 270e-12;    // "O1" to "N1"
    double rRecLeg = 3300;      // "N1" to "E1"
    double cRecLeg = 220e-9;    // "E1" to ground
    double cOut = 2.2e-6;       // "O1" to "T"
    double rOut = 1000;         // "T" to "Tp"
    double potLevel = 22e3;     // level pot "Tp" - wiper "W" - ground
    double opGain = 10000;      // op-amp open-loop gain
    double opRout = 100;        // op-amp output resistance
    double opSwing = 10.5;      // op-amp output limit, volts

    springrev::Params params;   // tank parameters
    double fs = 48000;          // sample rate of circuit and tank, Hz
    double level = 0;           // level-pot position compiled into the circuit, 0..1
    double levelTarget = 0;     // level requested by the owner
    double nonlinearity = 5.0;  // tank nonlinearity 0..10
    bool linear = false;        // tank linear (circuit without back-EMF source)
    bool active = false;        // the channel ran at the last sample (state not cleared)
    int glideCount = 0;         // sample counter of the level glide

    dk::Net net;                // the built netlist
    dk::Runner runner;          // runner of the compiled circuit
    std::vector<dk::Dev> devs;  // the three clipping devices made by the build
    double clipLevel = 10.5;    // limit of the clipping devices (copy of opSwing, given to each device by build)
    springrev::Tank tank;
    double returnGain = 0;      // gain applied to the returned voltage

    // Glide bookkeeping. A glide step changes only the two level-pot
    // resistors, so it recompiles the circuit in place (retuneLevel) and
    // step() allocates nothing while the level glides.
    std::int64_t builds = 0;    // full builds (statistics)
    std::int64_t retunes = 0;   // in-place level recompilations (statistics)

    // Full (re)initialisation at sample rate fs: circuit, tank, returnGain.
    void init(double fs, double level, bool linear, double nonlinearity);
    // Builds the netlist from the current fields and `level`, compiles it at
    // fs and loads it into the runner (which keeps its states where sizes allow).
    void build();
    // One sample of the reverb send x (volts); returns the reverb return voltage.
    double step(double x);

    // Recompiles the circuit for the current `level` in place and retunes
    // the runner to it: the circuit build() would give, without allocating.
    // Calls build() instead (and returns false) when no circuit is built or
    // the compiled one failed.
    bool retuneLevel();

private:
    void clearState();

    dk::Sys sys_;              // the compiled circuit, every sparse entry stored
    dk::CompileWork work_;     // work areas of the in-place recompilation
    int potTop_ = -1;          // index in net.rs of "Tp"-"W"
    int potBot_ = -1;          // index in net.rs of "W"-ground (pot side)
};

}  // namespace trev
