#pragma once
// The power amplifier linearised at its operating point, for the linear
// preamp core: every valve becomes the voltage-controlled current sources of
// its Jacobian at the settled point; the rectifier diodes and the
// transformer-core device drop out (their ports are left open), so the
// circuit is a plain linear filter: one state update per sample, without
// Newton iterations.
#include "dk/runner.h"
#include "poweramp/pa_circuit.h"
#include "linear/lin_sys.h"
#include "circuit/parts.h"

namespace vex {

// d i[r] / d v[c] of device d's local ports r and c, as the runner's last
// device evaluation left it (its Jacobian rows hold 16 entries per port).
inline double jacobianAt(const dk::Runner& rn, const dk::Dev& d, int r, int c) {
    return rn.ports().J[static_cast<std::size_t>(d.port + r) * 16 + c];
}

// The power amplifier at the operating point for these values, as a source
// of small-signal data: cached (or the zero-mismatch fallback) when
// available, else fresh from its guessed node voltages; returns at once.
// A core that never ran has not evaluated its valves yet, so it runs one
// sample of silence first: its runner's Jacobians are then those of the
// guessed operating point instead of zeros.
tpa::Core linearisableCore(double rate, const tpa::Vals& vals);

class PaLin {
public:
    PaLin() { fold(); }  // silence until the first build

    double rate = 48000;                    // rate of the linear circuit (the core's base rate)
    dk::Runner runner;                      // the linearised circuit compiled
    tpa::Core core;                         // the nonlinear circuit at its operating point
    double target[tpa::N_PART_VALS] = {};   // structural values last requested
    double presTarget = 0.5;                // presence last requested (glided by the owner)
    double misTarget = 0.0;                 // mismatch last requested
    tpa::Vals vals;                         // values in force
    bool ready = false;                     // setTarget has run

    // Adopts new values. A presence change alone only moves presTarget; a
    // mismatch change alone reaches the circuit at the next glide step.
    void setTarget(const Parts& parts, double presence, double mismatch);
    // Rebuilds the linear circuit from vals at the present operating point.
    void build();
    // One presence glide step by the fraction k of the remaining distance
    // (snapping within 1e-5); rebuilds in place when presence or mismatch
    // moved.
    void glide(double k);
    // Clears the linear circuit's signal state.
    void reset();
    // One sample: the preamp's output in volts in, the speaker voltage out.
    double step(double x);

private:
    // The runner's system with nothing left for Newton, folded into one
    // update of its states driven by the audio input alone (row 0: the
    // speaker voltage; rows 1..nx: the next states): the runner would also
    // multiply the five always-zero inputs and compute outputs nobody reads.
    // The update is balanced and reduced to Hessenberg form, so its rows
    // skip about half of the states.
    void fold();
    // The states in the circuit's own basis, and back (silence for a
    // different number of states).
    void circuitStates(std::vector<double>& x) const;
    void setCircuitStates(const std::vector<double>& x);
    // A glide step: build for the present presence and mismatch, in place
    // (see pa_linear.cpp).
    void retune();
    // The valves' conductances for vals.mismatch into net_; false when net_
    // does not hold them.
    bool rewriteValveConductances();
    // net_ with new values compiled and folded in place (build on failure).
    void recompile();

    double ranMismatch_ = 0.0; // the mismatch core's valves last ran at (their Jacobians' scale)
    bool mismatchMoved_ = false;  // vals.mismatch changed since the last build or retune
    dk::Net net_;              // the linearised netlist compiled into runner
    int firstValveVc_ = 0;     // its first valve conductance in vcs
    dk::CompileWork netWork_;  // its recompile work areas
    std::vector<double> x_;    // circuit states across a rebuild
    std::vector<double> foldF_, foldH_, foldC_, foldV_;  // fold's work areas

    PackedRows rows_;
    std::vector<double> scale_;  // balancing scales of the states
    std::vector<double> basis_;  // the orthogonal reduction (row-major)
    // The last output, then the states in the reduced basis w: the
    // circuit's own are x = diag(scale_) basis_ w.
    std::vector<double> states_;
};

}  // namespace vex
