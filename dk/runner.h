#pragma once
// Runtime solver.
//
// dk::Runner runs a compiled dk::Sys sample by sample: it forms the fixed part
// p of the port voltages, solves v = p + K i(v) by grouped Newton iteration
// (block Gauss-Seidel sweeps, then the whole system, then a damped rescue),
// computes the outputs and advances the trapezoidal states. Devices are
// evaluated through one plain device function per runner. step() allocates
// nothing: every work area is sized by set().
#include <array>
#include <cstdint>
#include <vector>

#include "dk/compiler.h"

namespace dk {

// One nonlinear device (plain record, copied by value).
struct Dev {
    int kind = 0;                  // device type, interpreted by the device function only
    int port = 0;                  // first port of the device in the netlist's port list
    int np = 1;                    // number of ports, 1 to 16
    const void* data = nullptr;    // read-only parameter block owned by the builder
    double scale = 1.0;            // free parameter of the device function
    bool integ = false;            // runner keeps flux and play accumulators
    double flux = 0.0;             // trapezoidal integral of the voltage of port `port` (V s)
    double vPrev = 0.0;            // that port voltage at the previous sample
    double halfT = 0.0;            // T/2, set by Runner::set for integrating devices
    int nPlay = 0;                 // play accumulators in use, 0 to 8
    std::array<double, 8> play{};  // clamped accumulators
    std::array<double, 8> lim{};   // their clamp limits (positive)
};

// Device function: writes the np port currents i[k] (from the port's first
// node through the device to its second) and the Jacobian
// J[k * np + c] = d i[k] / d v[c]. It must not modify the runner.
using DevFn = void (*)(const Dev& dev, const double* v, double* i, double* J);

class Runner {
public:
    struct Blk {
        int port;
        int np;
    };

    Sys sys;
    std::vector<double> x;      // nx states
    std::vector<double> v;      // np port voltages
    std::vector<double> i;      // np port currents
    std::vector<double> vx;     // nx branch voltages
    std::vector<double> p;      // np fixed part of v
    std::vector<double> J;      // np * 16 Jacobian rows (device-local columns)
    std::vector<double> A;      // np * np Newton matrix work area
    std::vector<double> dv;     // np Newton step
    std::vector<double> F;      // np residual v - r
    std::vector<double> r;      // np, p + K i
    std::vector<double> iOld;   // np currents before the latest evaluation
    std::vector<double> vPrev;  // np port voltages of the previous sample
    std::vector<double> vSave;  // np line-search base point
    // An optional quadratic prediction, the parabola through the last three
    // solutions, 3 (v - vPrev) + vPrev2 (set starts the history at v, like
    // vPrev; an owner that presets v presets both). A port that rings from
    // sample to sample (an inductor cut off under the trapezoidal rule)
    // defeats any polynomial: the parabola then lands hundreds of volts off.
    // So the runner keeps, for the next sample, whichever guess was closer to
    // this sample's solution: the parabola or the last solution held.
    std::vector<double> vPrev2;  // np port voltages two samples back
    std::vector<double> vGuess;  // np, the parabola's guess for the present sample
    bool quadPredict = false;    // predict from three samples instead of two
    bool holdGuess = false;      // with quadPredict: the next guess holds vPrev
    // A tangent guess for the ports of each group that keeps its
    // factorisation (reuse mode). The solution moves with the fixed part p as
    // (I - K J) dv = dp to first order, so the guess is vPrev + (I - K J)^-1
    // (p - pPrev) with the group's latest factorisation of the present
    // matrices: exact for a linear circuit, and it follows the input and the
    // states where a polynomial in past samples lags. Other ports keep the
    // polynomial.
    bool tangentPredict = false;
    std::vector<double> pPrev;  // np fixed part of the previous sample
    bool rescue = false;
    std::vector<Dev> devs;
    DevFn devFn = nullptr;
    int maxIter = 12;
    int maxFull = 4;
    int maxSweeps = 6;
    double tol = 1e-5;
    // A Newton step whose longest entry is below stepTol (volts) ends the
    // group's solve without evaluating the devices again: the currents move
    // along their tangents (tangentGroup), which leaves an error of the order
    // of the step squared times the laws' curvature, and the next residual
    // test still sees what the linear model misses. 0: every step is
    // followed by an evaluation.
    double stepTol = 0.0;
    double maxStep = 30.0;
    // A Newton step longer than maxStep is first tried whole, then halved
    // while still longer than maxStep; the first length that lowers the
    // group's residual is kept, else the step is cut to maxStep. The cut
    // alone guards the laws' steep regions but crosses a swing of hundreds
    // of volts at maxStep an iteration.
    bool widenSteps = false;
    int iters = 0;
    int sweeps = 0;
    int fails = 0;
    bool reuseBig = false;
    int reuseMin = 8;
    bool damped = false;
    bool reuseAll = false;
    double contract = 0.25;
    std::vector<std::vector<double>> groupA;
    std::vector<std::vector<int>> groupPiv;
    std::vector<unsigned char> luValid;
    std::int64_t nFactor = 0;
    std::int64_t nReuse = 0;
    std::vector<std::vector<int>> groupDevs;   // per group plus the all-group
    std::vector<std::vector<int>> groupPorts;  // per group plus the all-group
    std::vector<int> groupOf;                  // group per device; missing = 0
    std::vector<double> z;                     // [x, u, i]
    std::vector<double> Ki;                    // np
    std::vector<std::vector<Blk>> groupBlk;    // per group plus the all-group
    std::vector<int> integDevs;

    Runner() = default;
    Runner(const Runner&) = default;
    Runner(Runner&&) noexcept = default;
    Runner& operator=(const Runner&) = default;
    Runner& operator=(Runner&&) noexcept = default;

    // Copies the system and prepares every work area (keeps x, v, i when
    // their sizes are unchanged).
    void set(const Sys& s);
    // The same for a system of unchanged shape (a recompile of the same
    // topology, see compileInto), without allocating: new values, the groups
    // and devices kept. Gives the runner set(s) would give. False, with the
    // runner to be set afresh, when the shape differs or s's values do not
    // fit the runner's sparse patterns (set it first to a system after
    // Sys::storeAll to rule that out).
    bool retune(const Sys& s);
    // Recompiles the runner's own system in place for new values of the
    // topology it was compiled from (dk::compileInto; scale and tol as
    // there, for a system pruned with them). Unlike set and retune it keeps
    // the solver's history (states, currents, the prediction's previous
    // samples): a glide step moves a component value a little while the
    // circuit plays on. False when compileInto fails: the system is then
    // unspecified and the runner must be set afresh.
    bool recompile(const Net& net, double fs, CompileWork& w, const double* scale = nullptr, double tol = 0.0);
    // After the owner has set x and v (an operating point, a saved state):
    // the prediction's history starts at v, as after set.
    void restartHistory();
    // One sample: u holds nu inputs, y receives ny outputs.
    void step(const double* u, double* y);
    // Newton solve of group g (G = the all-group); returns the entry residual.
    double solveGroup(int g);
    // Re-evaluates the devices of group g and updates r.
    void evalGroup(int g);
    // Moves the currents of group g along their tangents by a step of its
    // ports (in group order) and updates r, instead of re-evaluating.
    void tangentGroup(int g, const double* step);
    // Newton matrix I - K J of group g into dst (n x n, n = group ports).
    void buildA(int g, double* dst);

private:
    static bool sameShape(const Sys& a, const Sys& b);
    void prepareWork();
    void buildGroups();
    void fillGroupK();
    void setHalfT();
    void evalDev(int d);    // device d into i and J
    void evalAll();         // every device, in index order
    double groupRes(int g); // F over the group, largest |F|
    bool widenedStep(int g, double cut, double res);
    void chooseGuess();     // holdGuess for the next sample
    bool keepsFactors(int n) const;  // a group of n ports in reuse mode
    void forgetFactors();   // no factorisation is valid or held any more
    void tangentGuess();    // the tangent guess of the groups that allow it
    void addChangedCurrents(int g);  // r += K (i - iOld) over the group's ports

    std::vector<unsigned char> luHeld_;         // per group: groupA holds a factorisation of the present matrices
    std::vector<int> pivWork_;                  // pivots of the normal-mode factorisation
    std::vector<int> changedPort_;              // evalGroup: ports whose current changed
    std::vector<double> changedDi_;             // and the changes
    std::vector<std::vector<int>> groupEye_;    // per group: entries of its Newton matrix's identity
    std::vector<std::vector<double>> groupKT_;  // per group: K on its ports, column-major, rows padded to even
    int nGroups_ = 0;                           // G (the all-group has index G)
};

}  // namespace dk
