#include "dk/net.h"

#include <cmath>

namespace dk {

Net::Net(Net&& o) noexcept
    : nodes(std::move(o.nodes)),
      nodeCount(o.nodeCount),
      rs(std::move(o.rs)),
      cs(std::move(o.cs)),
      cpls(std::move(o.cpls)),
      srcs(std::move(o.srcs)),
      ports(std::move(o.ports)),
      outs(std::move(o.outs)),
      vcs(std::move(o.vcs)),
      iss(std::move(o.iss)) {
    o.nodes.clear();
    o.nodeCount = 0;
    o.rs.clear();
    o.cs.clear();
    o.cpls.clear();
    o.srcs.clear();
    o.ports.clear();
    o.outs.clear();
    o.vcs.clear();
    o.iss.clear();
}

Net& Net::operator=(Net&& o) noexcept {
    if (this == &o) return *this;
    nodes = std::move(o.nodes);
    nodeCount = o.nodeCount;
    rs = std::move(o.rs);
    cs = std::move(o.cs);
    cpls = std::move(o.cpls);
    srcs = std::move(o.srcs);
    ports = std::move(o.ports);
    outs = std::move(o.outs);
    vcs = std::move(o.vcs);
    iss = std::move(o.iss);
    o.nodes.clear();
    o.nodeCount = 0;
    o.rs.clear();
    o.cs.clear();
    o.cpls.clear();
    o.srcs.clear();
    o.ports.clear();
    o.outs.clear();
    o.vcs.clear();
    o.iss.clear();
    return *this;
}

int Net::n(const std::string& name) {
    if (name == "0") return 0;
    auto it = nodes.find(name);
    if (it != nodes.end()) return it->second;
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
    for (const auto& w : windings) {
        const int a = n(w.first);
        const int b = n(w.second);
        k.w.emplace_back(a, b);
    }
    k.L = L;
    cpls.push_back(std::move(k));
}

}  // namespace dk
