#pragma once
// The preamp as a linear netlist: every valve replaced by its small-signal
// model (a plate resistance, a transconductance and its two inter-electrode
// capacitances). It serves the linear core, which compiles it into a
// state-space system, and the editor's tone curve, which evaluates its
// complex response at single frequencies.
#include <array>
#include <complex>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "linear/lin_sys.h"
#include "circuit/parts.h"
#include "linear/small_signal.h"

namespace vex {

// A pair of node names whose voltage difference is watched.
using NodePair = std::pair<std::string, std::string>;

// Work areas of LinNet::compileInto, with the node indices it reads.
struct LinWork {
    std::vector<double> LU;                   // nodal matrix, factorised
    std::vector<int> piv;
    std::vector<double> x;                    // one solution column
    int in = -1;                              // node "in"
    int out = -1;                             // output node
    std::vector<std::pair<int, int>> mon;     // monitor node pairs
};

struct LinNet {
    std::map<std::string, int> nodes;        // name -> index; "0" (ground) is -1 and never entered
    int nodeCount = 0;
    std::vector<std::array<double, 3>> rs;   // {a, b, conductance}
    std::vector<std::array<double, 3>> cs;   // {a, b, companion conductance 2 C fs}
    std::vector<std::array<double, 4>> gms;  // {g, p, k, gm}: gm (v(g) - v(k)) flows from p through the source to k
    int rcCount = 0;
    double fs = 0.0;                         // rate of the companion conductances

    // Index of a node, created if new; "0" gives -1.
    int N(const std::string& name);
    // Resistor (a resistance below 1 milliohm is entered as 1000 S).
    void R(const std::string& a, const std::string& b, double ohms);
    // Capacitor as its trapezoidal companion conductance 2 C fs.
    void C(const std::string& a, const std::string& b, double farads, double rate);
    // Resistor from a to a new node "rc<count>", capacitor from there to b.
    void RC(const std::string& a, const std::string& b, double ohms, double farads, double rate);

    // The state-space system with output v(out) and the voltages of the
    // monitor pairs, for a source at node "in".
    LinSys compile(const std::string& out, const std::vector<NodePair>& mon) const;
    // The same in two steps: prepare looks the nodes up and sizes w (and
    // allocates); compileInto then compiles into s, allocating nothing once
    // s holds a system of this netlist's size, so a netlist whose values were
    // rewritten (rewriteNetLin) is recompiled on the audio thread. The bits
    // of compile; false (s unspecified) when the nodal matrix is singular.
    void prepare(const std::string& out, const std::vector<NodePair>& mon, LinWork& w) const;
    bool compileInto(LinWork& w, LinSys& s) const;

    // Companion conductance of a capacitor at a rate.
    static double companion(double farads, double rate) { return 2.0 * farads * rate; }
};

// The linear preamp for a setting. ss: small-signal data of the six triodes
// (V101A, V101B, V102A, V102B, V103A, V103B), or null for the default model
// scaled from the estimated plate currents.
LinNet netLin(const Parts& parts, const Setting& s, double fs, const std::vector<TriSS>* ss);

// Writes the element values netLin gives for these arguments into a netlist
// netLin built with the same input jack (nothing is looked up or
// allocated). False, with the values unspecified, when its elements differ.
bool rewriteNetLin(const Parts& parts, const Setting& s, double fs, const std::vector<TriSS>* ss, LinNet& net);

// Complex voltage at `node` for a 1 V sine of frequency f at node "in".
std::complex<double> responseAt(const LinNet& net, double f, const std::string& node);

}  // namespace vex
