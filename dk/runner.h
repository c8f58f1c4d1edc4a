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

// How a runner solves: tolerances, limits and modes, given when it is set up.
struct Options {
    int maxIter = 12;     // Newton iterations per group solve
    int maxFull = 4;      // whole-system attempts after failed sweeps
    int maxSweeps = 6;    // block sweeps
    double tol = 1e-5;    // convergence bound on the largest absolute residual (V)
    // A Newton step whose longest entry is below stepTol (volts) ends the
    // group's solve without evaluating the devices again: the currents move
    // along their tangents (tangentGroup), which leaves an error of the order
    // of the step squared times the laws' curvature, and the next residual
    // test still sees what the linear model misses. 0: every step is
    // followed by an evaluation.
    double stepTol = 0.0;
    double maxStep = 30.0;  // longest Newton step (largest absolute entry, V)
    // A Newton step longer than maxStep is first tried whole, then halved
    // while still longer than maxStep; the first length that lowers the
    // group's residual is kept, else the step cut to maxStep, and halved up
    // to five times more while the residual does not fall. The cut alone
    // guards the laws' steep regions but crosses a swing of hundreds of
    // volts at maxStep an iteration; the halving ends the two-cycles that
    // cut steps fall into across the kinks of the transformer core's law
    // (the residual then stands at hundreds of volts on both sides).
    bool widenSteps = false;
    bool reuseBig = false;  // reuse LU factors within a sample for groups of at least reuseMin ports
    int reuseMin = 8;
    bool damped = false;    // run the whole-system phase with the line search
    bool reuseAll = false;  // reuse LU factors for every group, also across samples
    double contract = 0.25; // a reused factorisation stays while each residual is at most contract times the last
    // An optional quadratic prediction, the parabola through the last three
    // solutions, 3 (v - vPrev) + vPrev2 (set starts the history at v, like
    // vPrev; an owner that presets v restarts the history). A port that rings
    // from sample to sample (an inductor cut off under the trapezoidal rule)
    // defeats any polynomial: the parabola then lands hundreds of volts off.
    // So the runner keeps, for the next sample, whichever guess was closer to
    // this sample's solution: the parabola or the last solution held.
    bool quadPredict = false;
    // A tangent guess for the ports of each group that keeps its
    // factorisation (reuse mode). The solution moves with the fixed part p as
    // (I - K J) dv = dp to first order, so the guess is vPrev + (I - K J)^-1
    // (p - pPrev) with the group's latest factorisation of the present
    // matrices: exact for a linear circuit, and it follows the input and the
    // states where a polynomial in past samples lags. Other ports keep the
    // polynomial.
    bool tangentPredict = false;
};

// What the solver did (diagnostics only; nothing in the signal path reads them).
struct Stats {
    int iters = 0;             // Newton iterations in the present sample
    int sweeps = 0;            // phase counter of the present sample (see Runner::step)
    int fails = 0;             // failures, cumulative: unconverged samples, infinite residuals, singular matrices
    std::int64_t nFactor = 0;  // factorisations made in reuse mode
    std::int64_t nReuse = 0;   // and reused
};

// Limits of one group solve, which the phase decides: the sweeps and the
// whole system run with the options' limits, the rescue with its own.
struct Limits {
    int maxIter;
    double maxStep;
    bool lineSearch;  // damped steps (halved until the residual falls)
};

class Runner;

// A group's own solver (see Runner::setGroupSolver): one Newton solve of
// group g of the runner within the limits; returns the entry residual.
struct GroupSolve;
using GroupSolver = double (*)(GroupSolve& s);
// Its companions for a solver that keeps its own Jacobians and
// factorisation: the group's devices evaluated at v (currents into i,
// Jacobian rows into the port quantities' J), and d := (I - K J)^-1 d with
// the factorisation it holds (the tangent guess, where it sets luHeld).
using GroupEvaluator = void (*)(GroupSolve& s);
using GroupGuess = void (*)(GroupSolve& s, double* d);

class Runner {
public:
    struct Blk {
        int port;
        int np;
    };

    // One group of devices solved together, or the all-group: its lists, K
    // restricted to its ports and its stored factorisation.
    struct Group {
        std::vector<int> devs;    // device indices, in index order
        std::vector<int> ports;   // their ports, device by device
        int first = -1;           // its first port when they are consecutive (the guess's loops run straight), else -1
        std::vector<Blk> blk;     // the device blocks, in device order
        std::vector<double> KT;   // K on its ports, column-major, rows padded to even
        std::vector<int> eye;     // entries of its Newton matrix's identity
        std::vector<double> A;    // stored factorisation (reuse mode), n x n
        std::vector<int> piv;     // and its pivots
        bool luValid = false;     // the stored factorisation may be used
        bool luHeld = false;      // it is a factorisation of the present matrices (for the tangent guess)
        GroupSolver solver = nullptr;  // its own solver in the sweeps; null: the generic one
        GroupEvaluator evaluate = nullptr;  // its own evaluation; null: the device function
        GroupGuess guess = nullptr;    // its own tangent guess; null: from A and piv
        std::vector<double> own;  // storage kept for that solver (copied with the runner)
    };

    // The port quantities of a solve, shared by every group (np entries
    // unless said otherwise).
    struct Ports {
        std::vector<double> p;      // fixed part of v, Mpx x + Mpu u
        std::vector<double> r;      // p + K i, kept current as currents change
        std::vector<double> J;      // np * 16 Jacobian rows (device-local columns)
        std::vector<double> F;      // residual v - r
        std::vector<double> dv;     // Newton step
        std::vector<double> iOld;   // currents before the latest evaluation
        std::vector<double> vSave;  // line-search base point
    };

    // The circuit, given before set.
    Sys sys;
    std::vector<Dev> devs;
    DevFn devFn = nullptr;
    std::vector<int> groupOf;  // group per device; missing = 0
    // The solution, which the owner may read and preset (an operating point,
    // then restartHistory).
    std::vector<double> x;      // nx states (companion history currents)
    std::vector<double> v;      // np port voltages
    std::vector<double> i;      // np port currents
    std::vector<double> vPrev;  // np port voltages of the previous sample

    Runner() = default;
    explicit Runner(const Options& o) : opt_(o) {}
    Runner(const Runner&) = default;
    Runner(Runner&&) noexcept = default;
    Runner& operator=(const Runner&) = default;
    Runner& operator=(Runner&&) noexcept = default;

    const Options& options() const { return opt_; }
    // New options between samples (a second runner copied from this one and
    // run another way).
    void setOptions(const Options& o) { opt_ = o; }
    const Stats& stats() const { return stats_; }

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

    // The groups: 0 .. groupCount() - 1 and the all-group groupCount().
    int groupCount() const { return nGroups_; }
    const Group& group(int g) const { return groups_[static_cast<std::size_t>(g)]; }
    // Installs a solver for group g (not the all-group) in the block sweeps,
    // with own doubles of storage for it; set and a changed group count drop
    // it. The seam for a kernel sized at compile time for a group whose
    // shape its owner knows: one call per group solve, nothing per
    // iteration. The whole-system and rescue phases stay generic. Optional
    // companions: the group's own evaluation at the sample's start (and
    // the rescue's restart), and its own tangent guess.
    void setGroupSolver(int g, GroupSolver f, std::size_t own = 0, GroupEvaluator e = nullptr,
                        GroupGuess q = nullptr);
    const Ports& ports() const { return ports_; }

    // The generic group solve and its parts, which serve step and the group
    // solvers. Newton solve of group g (groupCount() = the all-group);
    // returns the entry residual.
    double solveGroup(int g, const Limits& lim);
    // With the limits of the block sweeps.
    double solveGroup(int g) { return solveGroup(g, sweepLimits()); }
    Limits sweepLimits() const { return Limits{opt_.maxIter, opt_.maxStep, false}; }
    // Re-evaluates the devices of group g and updates r.
    void evalGroup(int g);
    // Moves the currents of group g along their tangents by a step of its
    // ports (in group order) and updates r, instead of re-evaluating.
    void tangentGroup(int g, const double* step);
    // Newton matrix I - K J of group g into dst (n x n, n = group ports).
    void buildA(int g, double* dst);
    // F over the group; returns the largest |F| (NaN when any is NaN).
    double groupRes(int g);

private:
    // Work areas of the prediction and the products, beside the port quantities.
    struct Work {
        std::vector<double> z;       // [x, u, i]
        std::vector<double> next;    // the next sample's states, then the outputs
        std::vector<double> Ki;      // np, K i
        std::vector<double> vPrev2;  // np port voltages two samples back
        std::vector<double> vGuess;  // np, the parabola's guess for the present sample
        std::vector<double> pPrev;   // np fixed part of the previous sample
        bool holdGuess = false;      // with quadPredict: the next guess holds vPrev
        std::vector<double> A;       // np * np Newton matrix of the normal mode
        std::vector<int> piv;        // and its pivots
        std::vector<int> changedPort;  // evalGroup: ports whose current changed
        std::vector<double> changedDi; // and the changes
        std::vector<int> integDevs;    // devices with integ
    };

    static bool sameShape(const Sys& a, const Sys& b);
    void prepareWork();
    void buildGroups();
    void fillGroupK();
    void setHalfT();
    void evalDev(int d);    // device d into i and J
    void evalAll();         // every device, in index order
    void restartCurrents(); // every device evaluated, r = p + K i

    // The phases of a sample (see step).
    void guess(const double* u);
    void predict();
    bool sweepGroups();
    double solveInSweep(int g, const Limits& lim);
    bool solveWhole();
    void rescueFromPrevious();
    void integrate();
    void advance(double* y);

    // The generic solve's parts. Reuse mode's memory within one solve:
    // whether the last pass reused the stored factorisation, and its residual.
    struct Reuse {
        bool prevReused = false;
        double prevRes = 0.0;
    };
    const double* reusedFactors(int g, double res, Reuse& mem, const int*& piv);
    const double* freshFactors(int g, const int*& piv);
    bool takeStep(int g, const Limits& lim, double res);
    void lineSearch(int g, double s, double res);
    bool widenedStep(int g, double cut, double res);
    void chooseGuess();     // holdGuess for the next sample
    bool keepsFactors(int n) const;  // a group of n ports in reuse mode
    void forgetFactors();   // no factorisation is valid or held any more
    void tangentGuess();    // the tangent guess of the groups that allow it
    void addChangedCurrents(int g);  // r += K (i - iOld) over the group's ports

    Options opt_;
    Stats stats_;
    Ports ports_;
    Work work_;
    std::vector<Group> groups_;  // per group plus the all-group
    int nGroups_ = 0;            // G (the all-group has index G)
};

// One call of a group's own solver: the runner (its devices, device
// function, v, i and system), the group, the port quantities, the
// statistics to count into and the limits of this solve.
struct GroupSolve {
    Runner& run;
    Runner::Group& group;
    Runner::Ports& ports;
    Stats& stats;
    int g;
    Limits lim;
};

}  // namespace dk
