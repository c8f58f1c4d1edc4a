#pragma once
// The Newton solve of the power amplifier's signal group (the two
// phase-inverter triodes, the two output pentodes and the transformer core:
// eleven coupled ports) as one routine sized at compile time.
//
// Why: the generic runner solves any group through index lists, a device
// function that switches on the kind, Jacobian rows copied into a 16-wide
// table, a row-major factorisation of any size and an update of r over the
// currents that changed. For this one group, whose shape is known when the
// plug-in is compiled, the arithmetic is about 1,900 multiply-adds per
// sample and the generic path spent several times that around it. Here the
// laws are called directly (the two pentodes side by side, valves/
// pentode_pair.h), the Newton matrix I - K J is built column by column from
// J's structural non-zeros, factorised with partial pivoting in fixed
// 12-row columns (four doubles to a register), solved, and r = p + K i is
// updated by one product over the group's columns of K.
//
// The algorithm is the runner's reuse mode step for step (Runner::solveGroup
// with the power amplifier's options): the same residual test, the same
// reuse of a factorisation while the residual contracts, the same cut and
// widened steps, the same ending on the laws' tangents. In the baseline
// version every operation is the generic path's in the generic path's order,
// so both give the same bits (tested); the version for processors with AVX2
// and FMA (the x86-64-v3 level), picked when the library loads, contracts
// products and sums into fused multiply-adds and differs from it by
// rounding only. Only that version is installed in the plug-in (see
// installKernels).
//
// The kernel owns nothing: it works on the arrays of a frame (K as the
// runner keeps it, the port quantities, and KERNEL_STATE doubles of its own
// that the runner keeps and copies for it between solves).
#include <cstdint>

#include "dk/runner.h"

namespace tpa {

// Ports of the signal group, the first ports of the circuit: triode A (grid,
// plate), triode B (grid, plate), pentode "5" (grid, screen, plate), pentode
// "6" (the same), transformer core.
inline constexpr int SIGNAL_PORTS = 11;
// Every port of the circuit the kernel serves: the signal group's and the two
// rectifier diodes' (the DC supply).
inline constexpr int CIRCUIT_PORTS = 13;
// Doubles of the kernel's own state: the factorisation it holds and the
// devices' Jacobians at the last evaluation.
inline constexpr int KERNEL_STATE = 308;

// Limits of one solve: the runner's options for the group.
struct KernelLimits {
    double tol = 1e-5;      // largest |v - r| that ends the solve (volts)
    double stepTol = 0.0;   // a step shorter than this ends it on the laws' tangents; 0: never
    double maxStep = 30.0;  // a longer step is cut to this length (volts)
    double contract = 0.25; // a reused factorisation stays while each residual is at most this times the last
    int maxIter = 12;       // Newton steps per solve
    bool widenSteps = false;  // try a step longer than maxStep whole and halved first
};

// Statistics a solve adds to.
struct KernelCounts {
    int iters = 0;             // Newton steps
    int fails = 0;             // infinite or NaN residuals, singular matrices
    std::int64_t nFactor = 0;  // factorisations
    std::int64_t nReuse = 0;   // steps on a kept factorisation
};

// What one solve works on.
struct SignalFrame {
    const double* ka;      // K on the group's ports, column-major, 12 rows a column, the 12th zero
    const double* kt;      // the transpose of K, CIRCUIT_PORTS entries a row: column c of K over every port
    double* state;         // KERNEL_STATE doubles, kept between solves
    const dk::Dev* devs;   // the group's five device records, in circuit order
    double* v;             // port voltages (the group's are read and written)
    double* i;             // port currents (the same)
    double* r;             // p + K i, every port
    bool valid = false;    // the state's factorisation may serve this solve; on return, whether it still may
    bool held = false;     // on return: the state holds a factorisation
};

// Which compiled version runs: the one picked at load, or one by name (for
// the tests that compare them).
enum class KernelIsa { best, baseline, v3 };

// The group's devices evaluated at the frame's v: currents into i, the
// Jacobians into the state.
void evaluateSignal(SignalFrame& f, KernelIsa isa = KernelIsa::best);
// Newton solve of v = p + K i(v) on the group's ports, from the currents and
// Jacobians of the last evaluation at v: v, i and r are updated in place.
// Returns the residual found on entry (as Runner::solveGroup).
double solveSignal(SignalFrame& f, const KernelLimits& lim, KernelCounts& n, KernelIsa isa = KernelIsa::best);
// d := (I - K J)^-1 d with the factorisation the state holds (SIGNAL_PORTS entries).
void applyFactors(const double* state, double* d, KernelIsa isa = KernelIsa::best);

// The rectifier group, the two supply diodes on the ports after the signal
// group's, solved in closed 2 x 2 form as the runner's normal mode does (a
// fresh factorisation every step), the diodes' law called directly.
struct RectifierFrame {
    const double* kt;  // the transpose of K, CIRCUIT_PORTS entries a row
    double* J;         // the runner's Jacobian rows (16 entries a row): the diodes' read and written
    double* v;         // port voltages, currents (the diodes' are read and written)
    double* i;
    double* r;         // p + K i, every port
};
double solveRectifiers(RectifierFrame& f, const KernelLimits& lim, KernelCounts& n, KernelIsa isa = KernelIsa::best);

// The state's Jacobians from, or into, the runner's layout: row k (port k)
// holds d i[k] / d v over the ports of k's device, stride entries a row.
void readJacobian(double* state, const double* J, int stride);
void writeJacobian(const double* state, double* J, int stride);
// The state's factorisation in dk::luAny's layout (row-major, the
// reciprocals of U's diagonal on it; pivots as there).
void writeFactors(const double* state, double* LU, int* piv);

// Whether the processor runs the fused version (AVX2 and FMA).
bool hasV3();

// Installs the kernels as the solvers of the runner's signal and rectifier
// groups in its block sweeps (the whole-system and rescue phases stay
// generic) when its circuit is theirs: CIRCUIT_PORTS ports, the triodes,
// pentodes and core on the first SIGNAL_PORTS, the two diodes on the rest.
// False, with the generic solvers kept, otherwise, and where the processor
// has no AVX2 and FMA unless the baseline version is asked for by name (it
// is there for the tests: slower than the generic solvers). The runner's
// set drops them: install them again after it.
bool installKernels(dk::Runner& run, KernelIsa isa = KernelIsa::best);

}  // namespace tpa
