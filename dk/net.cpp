/*
 * Turns named circuit elements into index-based records: n maps each node name to a dense index on
 * first use, and each builder resolves its names through n before appending one record to its
 * list. Moves hand every list over through swapWith.
 */
#include "dk/net.h"

#include <cmath>
#include <utility>

namespace dk {

// Moving leaves the source an empty netlist (not merely valid-but-unspecified),
// so a builder can be reused after its circuit was handed on.
Net::Net(Net&& o) noexcept { swapWith(o); }

Net& Net::operator=(Net&& o) noexcept {
    // Moving o into a local first empties o; swapping then gives this object the contents, and its
    // old contents die with taken. A self-move keeps them.
    Net taken(std::move(o));
    swapWith(taken);
    return *this;
}

void Net::swapWith(Net& o) noexcept {
    // Every field must be swapped here, or a move would leave it behind.
    nodes.swap(o.nodes);
    std::swap(nodeCount, o.nodeCount);
    rs.swap(o.rs);
    cs.swap(o.cs);
    cpls.swap(o.cpls);
    srcs.swap(o.srcs);
    ports.swap(o.ports);
    outs.swap(o.outs);
    vcs.swap(o.vcs);
    iss.swap(o.iss);
}

int Net::n(const std::string& name) {
    if (name == "0") return 0;
    auto it = nodes.find(name);
    if (it != nodes.end()) return it->second;
    // Indices run 1..nodeCount without gaps: first "in" gives 1, "out" 2, "in" again 1.
    const int idx = ++nodeCount;
    nodes.emplace(name, idx);
    return idx;
}

void Net::r(const std::string& a, const std::string& b, double ohms) {
    const int ia = n(a);
    const int ib = n(b);
    // max(ohms, 0.001) with NaN passing unchanged
    const double v = (ohms < 0.001) ? 0.001 : ohms;
    rs.push_back(R2{ia, ib, v});
}

void Net::c(const std::string& a, const std::string& b, double farads) {
    const int ia = n(a);
    const int ib = n(b);
    cs.push_back(R2{ia, ib, farads});
}

void Net::src(const std::string& node, double rser, int in) {
    const int m = n(node);
    srcs.push_back(Src{m, rser, in});
}

int Net::port(const std::string& a, const std::string& b) {
    const int ia = n(a);
    const int ib = n(b);
    ports.push_back(Port{ia, ib});
    // The index is the port's position, so the first port is 0.
    return static_cast<int>(ports.size()) - 1;
}

void Net::out(const std::string& a, const std::string& b) {
    const int ia = n(a);
    const int ib = n(b);
    outs.push_back(Out{ia, ib});
}

void Net::coupled(const std::vector<std::pair<std::string, std::string>>& windings, const Mat& L) {
    Cpl k;
    k.w.reserve(windings.size());
    // Windings are resolved in order so that w[k] lines up with row and column k of L; L's size is
    // not checked.
    for (const auto& w : windings) {
        const int a = n(w.first);
        const int b = n(w.second);
        k.w.emplace_back(a, b);
    }
    k.L = L;
    cpls.push_back(std::move(k));
}

}  // namespace dk
