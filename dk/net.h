#pragma once
// Netlist model of the circuit solver kernel.
//
// A dk::Net is the circuit description every simulated circuit is written in
// before it is compiled (dk::compile) or analysed in the frequency
// domain (dk::acResponse). Nodes are named by strings; "0" is ground
// (index 0). Every other name gets the next free index the first time any
// builder mentions it. Nonlinear devices are not part of the netlist: they are
// attached to ports and described by dk::Dev records kept by the caller.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dk {

// Dense row-major matrix: entry (r, c) at d[r * cols + c].
struct Mat {
    int rows = 0;
    int cols = 0;
    std::vector<double> d;

    double& at(int r, int c) { return d[static_cast<std::size_t>(r) * cols + c]; }
    double at(int r, int c) const { return d[static_cast<std::size_t>(r) * cols + c]; }
    // A rows x cols matrix of zeros.
    static Mat zeros(int rows, int cols) {
        return Mat{rows, cols, std::vector<double>(static_cast<std::size_t>(rows > 0 ? rows : 0) * (cols > 0 ? cols : 0), 0.0)};
    }
};

// Element records. Node fields are node indices (0 = ground). Orientation: an
// element between a and b has voltage v(a) - v(b); its current flows from a
// through the element to b.

// Two-terminal element; v is ohms in Net::rs, farads in Net::cs.
struct R2 {
    int a;
    int b;
    double v;
};

// A set of magnetically coupled inductors: winding k between w[k].first and
// w[k].second; L is the square inductance matrix (henries) in winding order.
struct Cpl {
    std::vector<std::pair<int, int>> w;
    Mat L;
};

// Input u[in] (volts) applied to node through rser ohms to ground.
struct Src {
    int node;
    double rser;
    int in;
};

// Nonlinear port: voltage v(a) - v(b); current flows from a through the device to b.
struct Port {
    int a;
    int b;
};

// Output value v(a) - v(b).
struct Out {
    int a;
    int b;
};

// Voltage-controlled current source: g * (v(cp) - v(cn)) flows from a through the source to b.
struct VC {
    int a;
    int b;
    int cp;
    int cn;
    double g;
};

// Input-driven current source: g * u[in] flows from a through the source to b.
struct IS {
    int a;
    int b;
    int in;
    double g;
};

struct Net {
    using R2 = dk::R2;
    using Cpl = dk::Cpl;
    using Src = dk::Src;
    using Port = dk::Port;
    using Out = dk::Out;
    using VC = dk::VC;
    using IS = dk::IS;

    std::map<std::string, int> nodes;  // name -> index (ground not included)
    int nodeCount = 0;                 // highest index handed out so far
    std::vector<R2> rs;                // resistors (ohms)
    std::vector<R2> cs;                // capacitors (farads)
    std::vector<Cpl> cpls;             // coupled inductor sets
    std::vector<Src> srcs;             // input sources
    std::vector<Port> ports;           // nonlinear ports
    std::vector<Out> outs;             // outputs
    std::vector<VC> vcs;               // voltage-controlled current sources
    std::vector<IS> iss;               // input-driven current sources

    Net() = default;
    Net(const Net&) = default;
    Net& operator=(const Net&) = default;
    Net(Net&& o) noexcept;             // leaves o empty
    Net& operator=(Net&& o) noexcept;  // leaves o empty
    ~Net() = default;

    // Index of a node name, created if new ("0" gives 0).
    int n(const std::string& name);
    // Resistor; the stored value is max(ohms, 0.001) (NaN passes unchanged).
    void r(const std::string& a, const std::string& b, double ohms);
    // Capacitor; the value is stored unchanged.
    void c(const std::string& a, const std::string& b, double farads);
    // Input source number `in` (0-based) through rser ohms.
    void src(const std::string& node, double rser, int in);
    // Nonlinear port; returns its index.
    int port(const std::string& a, const std::string& b);
    // Output.
    void out(const std::string& a, const std::string& b);
    // Coupled inductor set: one (name, name) pair per winding, L windings x windings.
    void coupled(const std::vector<std::pair<std::string, std::string>>& windings, const Mat& L);

private:
    void swapWith(Net& o) noexcept;
};

}  // namespace dk
