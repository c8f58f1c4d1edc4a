#pragma once
// The nonlinear preamp: five compiled sections solved one after the other,
// input first, each by a small Newton iteration over its valve currents.
//
// Sections are coupled forward by the grid voltage and grid current of the
// next valve and backward only by that valve's cathode voltage of the
// previous sample, so every solve stays tiny (at most five unknowns) while
// the valves still see each other's loading.
#include <vector>

#include "preamp/netlist.h"
#include "circuit/parts.h"
#include "valves/tube.h"

namespace vex {

// Trapezoidal state of one section's capacitors.
struct SecState {
    std::vector<double> z;  // history current of every capacitor (A)
};

// A cached DC operating point of the preamp.
struct Snapshot {
    std::vector<SecState> states;
    std::vector<std::vector<double>> x;  // unknown currents of each audio section
    double vk[4] = {0, 0, 0, 0};
    double biasDC[5] = {0, 0, 0, 0, 0};
    double dcOut = 0;
};

class Amp {
public:
    // The matrices a retarget blends (per section).
    struct Blend {
        std::vector<double> P, H, K;
    };

    int os = 1;
    double rate = 48000;
    const Tube* valve[3] = {nullptr, nullptr, nullptr};  // V101, V102, V103
    bool lowIn = false;
    std::vector<Sec> secs;
    std::vector<Sec> secsDC;
    std::vector<SecState> states;
    double vk[4] = {0, 0, 0, 0};            // cathodes k1..k4, last solution
    double biasDC[5] = {0, 0, 0, 0, 0};     // grid-cathode bias at the operating point
    double drive[5] = {0, 0, 0, 0, 0};      // largest deviation from biasDC since reset
    double dcOut = 0;                       // DC voltage of "W3"
    double bias[5] = {0, 0, 0, 0, 0};       // grid-cathode voltages of the last sample
    double xOlder[5][5] = {};  // each section's unknowns two samples back
    double tol = 1e-9;
    // How the sections' iterations run: with the plate laws fixed per valve
    // when a solve starts, compiled for this processor (AVX where it has it)
    // or for any x86-64 one; or every law through Tube::tube, the valve's
    // kind read at each call, the reference the others are tested against.
    // All three give the same bits.
    enum class Solver { fixed, fixedBaseline, generic };
    Solver solver = Solver::fixed;
    // Supply voltages of sections 1..4: UB unless whatever feeds the rails
    // (a power amplifier with its sag) sets them.
    double supply[4] = {UB[0], UB[1], UB[2], UB[3]};
    double iRail[3] = {0, 0, 0};  // rail currents at the operating point (A)
    std::vector<Blend> blendOld, blendNew;
    bool blending = false;
    int blendCount = 0;

    void init(const Parts& parts, const Setting& setting);
    void initFrom(const Parts& parts, const Setting& setting, const Snapshot& snap);
    // The same for a preamp already compiled for these values and valves
    // (a reset): allocates nothing.
    void restore(const Parts& parts, const Setting& setting, const Snapshot& snap);
    void retarget(const Parts& parts, const Setting& setting);
    void blendNow();
    // Fills both section vectors and the valve pointers.
    void compileAll(const Parts& parts, const Setting& setting);

    void solve(Sec& sec, const double* z, const double* fixed, double iKnown, double vGrid, int maxIter);
    // F and J of a section at its present probe voltages and unknowns.
    void residual(Sec& sec, double vGrid);
    // One DC pass over the five DC sections.
    void run();
    // One sample at the solver rate; e in volts at the input jack. Returns
    // the AC voltage at the preamp output "W3".
    double sample(double e);
    // What the last sample draws from the three supply rails (240 V:
    // V101A; 252 V: V101B and V102A; 260 V: V102B, V103A and V103B) beyond
    // the operating point's currents iRail (A).
    void railDraw(double drawn[3]) const;

    // The state worth caching after init.
    Snapshot snapshot() const;

private:
    template <int N, class Fn>
    void withLaws(const Sec& s, double vGrid, Fn&& fn) const;
    template <int N, class C>
    void solveWith(Sec& s, const double* z, const double* fixed, double iKnown, double vGrid, int maxIter, C cols);
    template <int N, class C>
    void sampleSection(int i, double e, double& vGrid, double& iKnown, C cols);
    void continuation(const Tube* selected[3]);
    void statesFromDC();
    void finishOperatingPoint();
    void adopt(const Snapshot& snap);
    void railCurrents(double i[3]) const;
    void computeBias(const std::vector<Sec>& s);
    void handOver(const Sec& s, double& vGrid, double& iKnown);
    void shapeRetarget();

    // The audio sections' netlists as compileAll wrote them, and a
    // recompile target with its work areas per section: a retarget rewrites
    // the values and compiles into this storage, sized once per circuit.
    std::vector<Net> nets_;
    std::vector<Sec> fresh_;
    std::vector<SecWork> freshWork_;
};

// Bank entries of the three valve types (an index outside 0..4 gives 12AX7).
void selectValves(const Setting& setting, const Tube* out[3]);

// Completes a freshly compiled section d with its Newton bookkeeping.
void completeSec(Sec& sec, int d);
// Recomputes K, H and Kt of a completed section from its P, Cv and g2.
void completeMatrices(Sec& sec, int d);

// The per-sample solver state of a section as a fresh compile leaves it
// (sizes kept).
void restartSolver(Sec& sec);

// Refreshes sec.Kt from sec.K.
void transposeK(Sec& sec);

}  // namespace vex
