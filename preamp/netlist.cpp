/*
 * Builds one section's netlist by name: node() numbers each name on first mention, and every
 * element call resolves its names through it before appending a record.
 */
#include "preamp/netlist.h"

namespace vex {

int Net::node(const std::string& name) {
    // Ground is answered without entering the map, so it never takes an index; a repeated name
    // returns its first index, e.g. "a", "b", "a" gives 0, 1, 0.
    if (name == "0") return -1;
    auto it = nodes.find(name);
    if (it != nodes.end()) return it->second;
    nodes.emplace(name, nodeCount);
    return nodeCount++;
}

void Net::r(const std::string& a, const std::string& b, double ohms) {
    const int ia = node(a);
    const int ib = node(b);
    rs.push_back({double(ia), double(ib), conductanceOf(ohms)});
}

void Net::c(const std::string& a, const std::string& b, double farads) {
    const int ia = node(a);
    const int ib = node(b);
    cs.push_back({double(ia), double(ib), farads});
}

void Net::rcs(const std::string& a, const std::string& b, double ohms, double farads) {
    // The counter gives each call its own midpoint ("_rc0", "_rc1", ...), so two rcs calls never
    // share a node.
    const std::string mid = "_rc" + std::to_string(rcCount++);
    r(a, mid, ohms);
    c(mid, b, farads);
}

void Net::port(const std::string& a, const std::string& b) {
    const int ia = node(a);
    const int ib = node(b);
    ports.push_back({ia, ib});
}

void Net::probe(const std::string& n) { probes.push_back(node(n)); }

void Net::fix(const std::string& n) { fixed.push_back(node(n)); }

}  // namespace vex
