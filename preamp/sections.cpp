#include "preamp/sections.h"

namespace vex {

namespace {

// Input network up to the grid of V101A; the grid current is the unknown.
template <class N>
void inputSection(N& n, const Parts& p) {
    n.fix("in");
    n.r("in", "g1", p.rIn);
    n.c("g1", "0", 81e-12);
    n.port("g1", "0");
    n.probe("g1");
}

// V101A with the Preamp 1 Volume pot, up to the grid of V101B.
template <class N>
void v101aSection(N& n, const Parts& p, const Setting& s, const CapSplit& cap, const SwitchR& sw) {
    n.fix("B");
    n.r("B", "p1", 100e3);
    n.r("k1", "0", 2700);
    n.c("k1", "0", 47e-6);
    n.c("p1", "n5", p.cC2);
    n.rcs("p1", "n5", sw.c2Extra, cap.c2Extra);
    n.r("n5", "t1", p.rSer1);
    n.r("t1", "0", sw.chT1);
    n.r("t1", "g2", (1 - s.vol1) * p.potVol1);
    n.r("g2", "0", s.vol1 * p.potVol1);
    n.c("g2", "0", 97e-12);
    n.port("p1", "k1");
    n.port("g2", "0");
    n.port("0", "k1");
    n.probe("p1");
    n.probe("k1");
    n.probe("g2");
}

// V101B with its split cathode capacitor, the LOW jack, the Late link and
// the Preamp 2 Volume pot, up to the grid of V102A.
template <class N>
void v101bSection(N& n, const Parts& p, const Setting& s, const CapSplit& cap, const SwitchR& sw) {
    const bool low = s.lowIn != 0;
    n.fix("B");
    n.fix("lin");
    n.r("B", "p2", 100e3);
    n.r("k2", "0", 2700);
    n.c("k2", "0", cap.c3Perm);
    n.rcs("k2", "0", sw.c3Main, cap.c3Main);
    n.rcs("k2", "0", sw.c3Extra, cap.c3Extra);
    n.r("lin", "t2", low ? 0.001 : 1e12);
    if (low) {
        // The coupling capacitor is terminated to ground; the LOW jack drives "t2".
        n.c("p2", "0", p.cCpl2);
    } else {
        n.c("p2", "t2p", p.cCpl2);
        n.r("t2p", "t2", sw.late);
    }
    n.r("t2", "w2", (1 - s.vol2) * p.potVol2);
    n.r("w2", "0", s.vol2 * p.potVol2);
    n.r("w2", "g3", 68e3);
    n.c("g3", "0", 16e-12);
    n.port("p2", "k2");
    n.port("g3", "0");
    n.port("0", "k2");
    n.probe("p2");
    n.probe("k2");
    n.probe("g3");
}

// V102A (unbypassed cathode) with the bright coupling network to V102B.
template <class N>
void v102aSection(N& n, const Parts& p) {
    n.fix("B");
    n.r("B", "p3", 100e3);
    n.r("k3", "0", 10e3);
    n.c("p3", "n12", p.cCpl3);
    n.r("n12", "g4", 470e3);
    n.c("n12", "g4", p.cBright3);
    n.r("g4", "0", 470e3);
    n.c("g4", "0", 72e-12);
    n.port("p3", "k3");
    n.port("g4", "0");
    n.port("0", "k3");
    n.probe("p3");
    n.probe("k3");
    n.probe("g4");
}

// Tone stack driven by the cathode follower V103A (its grid is "p4").
template <class N>
void toneStack(N& n, const Parts& p, const Setting& s, const SwitchR& sw) {
    n.c("k5", "X", p.cCf);
    n.c("X", "Z", p.cTreble);
    n.rcs("X", "Z", sw.midBoost, p.cMidBoost);
    n.r("X", "Y", p.rSlope);
    n.c("Y", "W", p.cBass);
    n.r("Z", "T", (1 - s.treble) * p.potTreble);
    n.r("T", "W", s.treble * p.potTreble);
    n.r("W", "P", s.bass * p.potBass);
    n.r("P", "Mw", (1 - s.middle) * p.potMiddle);
    n.r("Mw", "0", s.middle * p.potMiddle);
    n.c("Y", "Mw", p.cMid);
}

// V103B behind the treble wiper, with plate-to-grid feedback.
template <class N>
void v103b(N& n, const Parts& p, double cgk, double cgp) {
    n.c("T", "n19", p.cTone);
    n.r("n19", "g6", 1e6);
    n.r("g6", "0", 1e6);
    n.r("g6", "n20", 3.3e6);
    n.c("n20", "p6", p.cFb);
    n.r("B", "p6", 100e3);
    n.r("k6", "0", 820);
    n.c("k6", "0", p.cK6);
    n.c("g6", "k6", cgk);
    n.c("g6", "p6", cgp);
}

// Coupling, Bass and Top Boost, Master Volume and Preamp 1 Level to "W3".
template <class N>
void outputNetwork(N& n, const Parts& p, const Setting& s, const CapSplit& cap, const SwitchR& sw) {
    n.c("p6", "n24", p.cC14);
    n.rcs("p6", "n24", sw.c14Extra, cap.c14Extra);
    n.r("n24", "J", 68e3);
    n.r("J", "Q", 33e3);
    n.c("Q", "0", p.cBoost);
    n.r("Q", "0", sw.bassQ);
    n.r("J", "W4", (1 - s.master) * p.potMaster);
    n.r("W4", "N2", s.master * p.potMaster);
    n.r("N2", "0", 22e3);
    n.c("N2", "0", p.cN2);
    n.r("N2", "0", sw.bassN2);
    n.rcs("J", "W4", sw.topBoost, p.cTop);
    n.r("W4", "W3", (1 - s.level1) * p.potLevel1);
    const double lower = s.level1 * p.potLevel1;
    n.r("W3", "B3", lower > 0.001 ? lower : 0.001);
    n.r("B3", "0", sw.chB3);
    n.r("W3", "0", 1e6);
}

// V102B, cathode follower V103A, tone stack, V103B and the output network.
template <class N>
void outputSection(N& n, const Parts& p, const Setting& s, const CapSplit& cap, const SwitchR& sw) {
    double cgk = 0, cgp = 0;
    v103Caps(p, s, cgk, cgp);
    n.fix("B");
    n.r("B", "p4", 100e3);
    n.r("k4", "0", 820);
    n.r("k5", "0", 100e3);
    n.c("p4", "0", cgp);
    n.c("p4", "k5", cgk);
    toneStack(n, p, s, sw);
    v103b(n, p, cgk, cgp);
    outputNetwork(n, p, s, cap, sw);
    n.port("p4", "k4");
    n.port("0", "k5");
    n.port("p4", "k5");
    n.port("p6", "k6");
    n.port("g6", "k6");
    n.port("0", "k4");
    for (const char* probe : {"p4", "k4", "k5", "g6", "p6", "k6", "W3"}) n.probe(probe);
}

// Section d written into n (a Net, or a NetValues rewriting one).
template <class N>
void writeSection(int d, N& n, const Parts& p, const Setting& s, const CapSplit& cap, const SwitchR& sw) {
    switch (d) {
    case 0: inputSection(n, p); break;
    case 1: v101aSection(n, p, s, cap, sw); break;
    case 2: v101bSection(n, p, s, cap, sw); break;
    case 3: v102aSection(n, p); break;
    default: outputSection(n, p, s, cap, sw); break;
    }
}

}  // namespace

std::vector<Net> defs(const Parts& p, const Setting& s) {
    const CapSplit cap = splitCaps(p);
    const SwitchR sw = switchElements(p, s);
    std::vector<Net> nets(N_SECTIONS);
    for (int d = 0; d < N_SECTIONS; ++d) writeSection(d, nets[d], p, s, cap, sw);
    return nets;
}

bool rewriteValues(const Parts& p, const Setting& s, std::vector<Net>& nets) {
    if (static_cast<int>(nets.size()) != N_SECTIONS) return false;
    const CapSplit cap = splitCaps(p);
    const SwitchR sw = switchElements(p, s);
    bool fits = true;
    for (int d = 0; d < N_SECTIONS; ++d) {
        NetValues values(nets[d]);
        writeSection(d, values, p, s, cap, sw);
        fits = fits && values.complete();
    }
    return fits;
}

}  // namespace vex
