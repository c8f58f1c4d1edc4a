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
// so both give the same bits (tested); the version for x86-64-v3 processors,
// picked when the library loads, contracts products and sums into fused
// multiply-adds and differs from it by rounding only.
#include <cstdint>

#include "dk/runner.h"
#include "valves/pentode_pair.h"

namespace tpa {

// Ports of the signal group, the first ports of the circuit: triode A (grid,
// plate), triode B (grid, plate), pentode "5" (grid, screen, plate), pentode
// "6" (the same), transformer core.
inline constexpr int SIGNAL_PORTS = 11;
// Every port of the circuit the kernel serves: the signal group's and the two
// rectifier diodes' (the DC supply).
inline constexpr int CIRCUIT_PORTS = 13;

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

// Which compiled version runs: the one picked at load, or one by name (for
// the tests that compare them).
enum class KernelIsa { best, baseline, v3 };

class SignalKernel {
public:
    // The kernel's storage (one record, so that the compiled versions in
    // pa_kernel.cpp share it; nothing outside reads it).
    struct Work {
        alignas(32) double ka[SIGNAL_PORTS][12];  // K on the group's ports, column-major, padded with zeros
        alignas(32) double kr[SIGNAL_PORTS][16];  // the group's columns of K over every port, padded
        alignas(32) double u[SIGNAL_PORTS][12];   // Newton matrix, then U's columns (zero from the diagonal down)
        alignas(32) double l[SIGNAL_PORTS][12];   // L's columns (zero down to the diagonal)
        alignas(32) double dinv[12];              // reciprocals of U's diagonal
        int piv[SIGNAL_PORTS];                    // row exchanged with row k at step k
        double tri[2][3];                         // triode Jacobians: d ig/d vg, d ip/d vg, d ip/d vp
        b15::PairJacobian pent;                   // the output pentodes'
        double core;                              // the transformer core's d i/d v
        const b15::PentodeTab* el34;              // the EL34's tables
        bool valid;                               // u, l hold a factorisation usable in this sample
        bool held;                                // u, l hold a factorisation (for the tangent guess)
    };

    SignalKernel();

    // Takes K (np x np, row-major: the compiled system's Mpp). False, with
    // the kernel unusable, when the circuit does not have CIRCUIT_PORTS ports.
    bool setK(const double* K, int np);
    // Evaluates the group's five devices (devs: the runner's records of the
    // triodes, pentodes and core, in circuit order) at the port voltages v:
    // currents into i, Jacobians kept for the Newton matrix and the tangents.
    void evaluate(const dk::Dev* devs, const double* v, double* i, KernelIsa isa = KernelIsa::best);
    // Newton solve of v = p + K i(v) on the group's ports, from the state the
    // last evaluation left: v and i (the group's ports) and r = p + K i
    // (every port, CIRCUIT_PORTS entries) are updated in place. Returns the
    // residual found on entry (as Runner::solveGroup).
    double solve(const KernelLimits& lim, const dk::Dev* devs, double* v, double* i, double* r, KernelCounts& n,
                 KernelIsa isa = KernelIsa::best);
    // A new sample: the factorisation is rebuilt at the next step, and the
    // one held serves the tangent guess until then.
    void newSample() { w_.valid = false; }
    // No factorisation is valid or held any more.
    void forget() { w_.valid = w_.held = false; }
    bool held() const { return w_.held; }
    // d := (I - K J)^-1 d with the held factorisation (SIGNAL_PORTS entries).
    void applyHeld(double* d, KernelIsa isa = KernelIsa::best) const;
    // The last evaluation's Jacobians in the runner's layout: row k (port k)
    // holds d i[k] / d v over the ports of k's device, stride entries a row.
    void writeJacobian(double* J, int stride) const;

    // Whether the processor runs the x86-64-v3 version.
    static bool hasV3();

private:
    Work w_;
};

}  // namespace tpa
