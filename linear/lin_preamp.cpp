/*
 * Builds the linear preamp by walking its stages in one fixed order, either adding elements to a
 * new LinNet or, when rewriting, overwriting the values of the elements an earlier build added.
 * Both modes run the same calls: each element method either forwards to LinNet, or advances its
 * kind's counter (r_, c_ or g_) and writes the value at that position. A rewrite therefore fits
 * only a netlist built with the same input jack, since low() alone changes which elements are
 * added. Triodes take small-signal values from ss in call order, or from a default model scaled by
 * estimated plate currents.
 */
#include <algorithm>
#include <cmath>

#include "linear/lin_net.h"
#include "preamp/netlist.h"

namespace vex {

namespace {

// Estimated plate currents of V101A, V101B, V102A, V102B, V103A, V103B (A),
// used to scale the default triode when no operating point was solved.
constexpr double IP_EST[6] = {6.2e-4, 6.9e-4, 3.1e-4, 1.1e-3, 1.5e-3, 1.18e-3};

// Writes the linear preamp triode by triode, in schematic order: a new
// netlist, or (rewrite) only the element values of one it built before, in
// the same order, without looking a node up.
class LinBuilder {
public:
    LinBuilder(const Parts& p, const Setting& s, double fs, const std::vector<TriSS>* ss)
        : p_(p), s_(s), fs_(fs), ss_(ss), sw_(switchElements(p, s)), caps_(splitCaps(p)) {}

    LinNet build() {
        stages();
        return net_;
    }

    bool rewrite(LinNet& net) {
        into_ = &net;
        stages();
        // Equal counts per kind confirm that the sequence matched; elements beyond the netlist's
        // end were counted but not written.
        return r_ == net.rs.size() && c_ == net.cs.size() && g_ == net.gms.size();
    }

private:
    void stages() {
        input();
        stageV101A();
        stageV101B();
        stageV102A();
        stagesV102BV103();
    }
    bool low() const { return s_.lowIn != 0.0; }
    void R(const char* a, const char* b, double ohms) {
        // Build mode: LinNet looks the names up and creates new nodes.
        if (!into_) return net_.R(a, b, ohms);
        if (r_ < into_->rs.size()) into_->rs[r_][2] = conductanceOf(ohms);
        ++r_;
    }
    void C(const char* a, const char* b, double farads) {
        if (!into_) return net_.C(a, b, farads, fs_);
        if (c_ < into_->cs.size()) into_->cs[c_][2] = LinNet::companion(farads, fs_);
        ++c_;
    }
    void RC(const char* a, const char* b, double ohms, double farads) {
        if (!into_) return net_.RC(a, b, ohms, farads, fs_);
        // No names are needed here; one R and one C match the two elements LinNet::RC appends, in
        // that order.
        R(a, nullptr, ohms);
        C(nullptr, b, farads);
    }
    void gm(const char* g, const char* p, const char* k, double gm) {
        if (!into_) return net_.gms.push_back({double(net_.N(g)), double(net_.N(p)), double(net_.N(k)), gm});
        if (g_ < into_->gms.size()) into_->gms[g_][3] = gm;
        ++g_;
    }

    // Small-signal triode: plate resistance, transconductance from the
    // grid-cathode voltage, and the Miller capacitances. The default model
    // scales rp with the cube root of the plate current (rp ~ Ip^(-1/3) for a
    // 3/2-power law) at a fixed amplification factor.
    void tri(const char* g, const char* p, const char* k) {
        // Call order gives the index into ss and IP_EST, with V101A first and V103B last.
        const int n = triCount_++;
        TriSS t;
        if (ss_) {
            t = (*ss_)[n];
        } else {
            // A plate current eight times ip0 gives half of rp0, the cube root of 1/8.
            t.rp = p_.rp0 * std::cbrt(p_.ip0 / IP_EST[n]);
            // gm = mu0 / rp keeps gm rp, the amplification factor, at mu0.
            t.gm = p_.mu0 / t.rp;
            t.cgk = p_.cgk0;
            t.cgp = p_.cgp0;
        }
        R(p, k, t.rp);
        gm(g, p, k, t.gm);
        C(g, k, t.cgk);
        C(g, p, t.cgp);
    }

    void input() {
        // The low input loads g1 with rIn to ground and feeds the source through 1 mΩ to t2, the
        // top of the second volume control; otherwise rIn runs in series to g1.
        if (low()) {
            R("g1", "0", p_.rIn);
            R("in", "t2", 0.001);
        } else {
            R("in", "g1", p_.rIn);
        }
    }

    void stageV101A() {
        tri("g1", "p1", "k1");
        R("k1", "0", 2700);
        C("k1", "0", 47e-6);
        R("p1", "0", 100e3);
        C("p1", "n5", p_.cC2);
        RC("p1", "n5", sw_.c2Extra, caps_.c2Extra);
        R("n5", "t1", p_.rSer1);
        R("t1", "0", sw_.chT1);
        // The volume pot splits by vol1: at 0.25 with potVol1 of 1 MΩ, 750 kΩ lies above the wiper
        // g2 and 250 kΩ below it.
        R("t1", "g2", (1.0 - s_.vol1) * p_.potVol1);
        R("g2", "0", s_.vol1 * p_.potVol1);
    }

    void stageV101B() {
        tri("g2", "p2", "k2");
        R("k2", "0", 2700);
        C("k2", "0", caps_.c3Perm);
        RC("k2", "0", sw_.c3Main, caps_.c3Main);
        RC("k2", "0", sw_.c3Extra, caps_.c3Extra);
        R("p2", "0", 100e3);
        // With the low input, V101B's plate is coupled only to ground, so only the input drives
        // t2.
        if (low()) {
            C("p2", "0", p_.cCpl2);
        } else {
            C("p2", "t2p", p_.cCpl2);
            R("t2p", "t2", sw_.late);
        }
        R("t2", "w2", (1.0 - s_.vol2) * p_.potVol2);
        R("w2", "0", s_.vol2 * p_.potVol2);
        R("w2", "g3", 68e3);
    }

    void stageV102A() {
        tri("g3", "p3", "k3");
        R("k3", "0", 10e3);
        R("p3", "0", 100e3);
        C("p3", "n12", p_.cCpl3);
        R("n12", "g4", 470e3);
        C("n12", "g4", p_.cBright3);
        R("g4", "0", 470e3);
    }

    void stagesV102BV103() {
        tri("g4", "p4", "k4");
        R("k4", "0", 820);
        R("p4", "0", 100e3);
        tri("p4", "0", "k5");  // cathode follower V103A: plate at the (AC-grounded) supply
        R("k5", "0", 100e3);
        toneStack();
        gridNetworkV103B();
        tri("g6", "p6", "k6");
        R("k6", "0", 820);
        C("k6", "0", p_.cK6);
        R("p6", "0", 100e3);
        outputNetwork();
    }

    void toneStack() {
        // The tone stack is driven from the cathode follower's cathode, k5.
        C("k5", "X", p_.cCf);
        C("X", "Z", p_.cTreble);
        RC("X", "Z", sw_.midBoost, p_.cMidBoost);
        R("X", "Y", p_.rSlope);
        C("Y", "W", p_.cBass);
        R("Z", "T", (1.0 - s_.treble) * p_.potTreble);
        R("T", "W", s_.treble * p_.potTreble);
        R("W", "P", s_.bass * p_.potBass);
        R("P", "Mw", (1.0 - s_.middle) * p_.potMiddle);
        R("Mw", "0", s_.middle * p_.potMiddle);
        C("Y", "Mw", p_.cMid);
    }

    void gridNetworkV103B() {
        C("T", "n19", p_.cTone);
        R("n19", "g6", 1e6);
        R("g6", "0", 1e6);
        R("g6", "n20", 3.3e6);
        C("n20", "p6", p_.cFb);
    }

    void outputNetwork() {
        C("p6", "n24", p_.cC14);
        RC("p6", "n24", sw_.c14Extra, caps_.c14Extra);
        R("n24", "J", 68e3);
        R("J", "Q", 33e3);
        C("Q", "0", p_.cBoost);
        R("Q", "0", sw_.bassQ);
        R("J", "W4", (1.0 - s_.master) * p_.potMaster);
        R("W4", "N2", s_.master * p_.potMaster);
        R("N2", "0", 22e3);
        C("N2", "0", p_.cN2);
        R("N2", "0", sw_.bassN2);
        RC("J", "W4", sw_.topBoost, p_.cTop);
        R("W4", "W3", (1.0 - s_.level1) * p_.potLevel1);
        // max keeps this leg at 1 mΩ or more, even at level1 = 0.
        R("W3", "B3", std::max(0.001, s_.level1 * p_.potLevel1));
        R("B3", "0", sw_.chB3);
        R("W3", "0", 1e6);
    }

    const Parts& p_;
    const Setting& s_;
    double fs_;
    const std::vector<TriSS>* ss_;
    SwitchR sw_;
    CapSplit caps_;
    LinNet net_;
    int triCount_ = 0;
    LinNet* into_ = nullptr;  // rewrite: the netlist whose values are written
    // Element counts per kind in rewrite, compared with the netlist's sizes at the end.
    std::size_t r_ = 0, c_ = 0, g_ = 0;
};

}  // namespace

LinNet netLin(const Parts& parts, const Setting& s, double fs, const std::vector<TriSS>* ss) {
    // A fresh builder per call, so the counters and the triode index start at 0.
    return LinBuilder(parts, s, fs, ss).build();
}

bool rewriteNetLin(const Parts& parts, const Setting& s, double fs, const std::vector<TriSS>* ss, LinNet& net) {
    return LinBuilder(parts, s, fs, ss).rewrite(net);
}

}  // namespace vex
