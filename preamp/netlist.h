#pragma once
// The preamp is cut at the valve grids into five small linear sections, each
// with a few nonlinear ports (valve currents) solved by Newton iteration.
// vex::Net is the netlist of one section, vex::Sec its compiled form: the
// linear response of probe voltages and capacitor voltages to every input
// column (capacitor history currents, fixed node voltages, port currents).
#include <array>
#include <map>
#include <string>
#include <vector>

namespace vex {

// A resistor's conductance: below 1 mohm it is entered as 1000 S, never infinite.
inline double conductanceOf(double ohms) { return ohms < 0.001 ? 1000.0 : 1.0 / ohms; }

// Netlist of one section. Node "0" is ground (index -1); every other name is
// numbered 0, 1, 2, ... in order of first mention.
struct Net {
    std::map<std::string, int> nodes;
    int nodeCount = 0;
    std::vector<std::array<double, 3>> rs;  // {a, b, conductance in S}
    std::vector<std::array<double, 3>> cs;  // {a, b, capacitance in F}
    std::vector<int> fixed;                 // nodes driven by ideal sources to ground
    std::vector<std::array<int, 2>> ports;  // {a, b}: current leaves a, enters b
    std::vector<int> probes;                // nodes whose voltage the solver reads
    int rcCount = 0;

    // Index of a node, created on first mention; "0" is ground (-1).
    int node(const std::string& name);
    // Resistor; below 1 mohm it is entered as 1000 S, never infinite.
    void r(const std::string& a, const std::string& b, double ohms);
    void c(const std::string& a, const std::string& b, double farads);
    // Resistor from a to a new internal node "_rcN", capacitor from it to b.
    void rcs(const std::string& a, const std::string& b, double ohms, double farads);
    void port(const std::string& a, const std::string& b);
    void probe(const std::string& n);
    void fix(const std::string& n);
};

// Writes new element values into a netlist built by the same builder calls
// for other values: every resistor and capacitor in order of entry. Names are
// not looked up and the structure is kept, so nothing is allocated; complete
// tells whether the calls gave exactly the netlist's elements.
class NetValues {
public:
    explicit NetValues(Net& net) : net_(net) {}
    void r(const char*, const char*, double ohms) {
        if (r_ < net_.rs.size()) net_.rs[r_][2] = conductanceOf(ohms);
        ++r_;
    }
    void c(const char*, const char*, double farads) {
        if (c_ < net_.cs.size()) net_.cs[c_][2] = farads;
        ++c_;
    }
    void rcs(const char* a, const char* b, double ohms, double farads) {
        r(a, nullptr, ohms);
        c(nullptr, b, farads);
    }
    void port(const char*, const char*) {}
    void probe(const char*) {}
    void fix(const char*) {}
    bool complete() const { return r_ == net_.rs.size() && c_ == net_.cs.size(); }

private:
    Net& net_;
    std::size_t r_ = 0;
    std::size_t c_ = 0;
};

// One compiled section. Column order everywhere: capacitors, fixed inputs,
// ports, each in order of entry. Matrices are row-major.
struct Sec {
    int nCap = 0;
    int nFix = 0;
    int nPort = 0;
    int nProbe = 0;
    int nCol = 0;
    int nUnk = 0;
    int known = -1;
    int index = 0;
    std::vector<double> Cv;     // nCap x nCol: capacitor voltage per unit input
    std::vector<double> P;      // nProbe x nCol: probe voltage per unit input
    std::vector<double> g2;     // nCap: 4 C fs, trapezoidal history gain
    std::vector<double> H;      // nCap x nCol: next history current per unit input
    std::vector<double> K;      // nProbe x nUnk: columns of P of the unknown ports
    std::vector<double> Kt;     // nUnk x nPair: K transposed, rows zero-padded
    int nPair = 0;              // nProbe rounded up to even
    std::vector<double> vOpen;  // nPair: probe voltages without the unknowns
    std::vector<double> v;      // nPair: full probe voltages (padding stays 0)
    std::vector<double> J;      // nUnk x nUnk: Jacobian of the last residual() call
    std::vector<double> F;      // nUnk: Newton residual
    std::vector<double> x;      // nUnk: unknown port currents (A)
    std::vector<double> iPort;  // nPort: all port currents of the last sample
    std::vector<double> xPrev;  // nUnk: unknowns of the sample before
    bool fresh = true;          // no sample solved since the compile: no history to predict from
    std::vector<std::array<double, 2>> capNodes;  // {a, b} of every capacitor
    std::vector<std::vector<double>> dcNode;      // DC only: node voltages per column
};

// Per section: number of Newton unknowns, the port carrying the known current
// (the previous stage's grid current arriving at this cathode, -1 = none) and
// which ports are unknown.
inline constexpr int UNKN[5] = {1, 2, 2, 2, 5};
inline constexpr int KNOWN[5] = {-1, 2, 2, 2, 5};
inline constexpr int UNK[5][5] = {{0}, {0, 1}, {0, 1}, {0, 1}, {0, 1, 2, 3, 4}};

// Compiles a section at solver rate fs. With dc the capacitors are open and
// dcNode holds every node voltage per input column.
Sec compileSec(const Net& net, double fs, bool dc);

// Work areas of a section compile: the factorised nodal matrix, its pivots,
// one solution column and the capacitors' companion values.
struct SecWork {
    std::vector<double> A;
    std::vector<int> piv;
    std::vector<double> y;
    std::vector<std::array<double, 3>> caps;  // {a, b, 2 C fs}
};

// Sizes a section's matrices and the work areas for net (allocates).
void shapeSec(const Net& net, bool dc, Sec& s, SecWork& w);
// Compiles net into a section shaped by shapeSec for a netlist of the same
// elements (values and fs may differ): the bits of compileSec, and nothing
// is allocated, so a glide step can recompile on the audio thread.
void fillSec(const Net& net, double fs, bool dc, Sec& s, SecWork& w);

}  // namespace vex
