// The power amplifier's netlist, written in schematic order.
#include <algorithm>
#include <cmath>
#include <string>

#include "poweramp/pa_circuit.h"

namespace tpa {
namespace {

constexpr double PI = 3.14159265358979323846;

dk::Mat mat(int n) { return dk::Mat::zeros(n, n); }

void sym(dk::Mat& m, int r, int c, double v) {
    m.at(r, c) = v;
    m.at(c, r) = v;
}

dk::Dev device(int kind, int port, int np, double scale) {
    dk::Dev d;
    d.kind = kind;
    d.port = port;
    d.np = np;
    d.scale = scale;
    return d;
}

void addDev(Built& b, const dk::Dev& d, int group) {
    b.devs.push_back(d);
    b.groups.push_back(group);
}

void triode(Built& b, const std::string& g, const std::string& p, const std::string& k) {
    const int first = b.net.port(g, k);
    b.net.port(p, k);
    dk::Dev d = device(TRIODE, first, 2, 1.0);
    d.data = &T12AX7;
    addDev(b, d, SIGNAL_GROUP);
}

// Cathode grounded: control grid, screen and plate each to ground.
int pentode(Built& b, const std::string& g, const std::string& s, const std::string& a, double scale) {
    const int first = b.net.port(g, "0");
    b.net.port(s, "0");
    b.net.port(a, "0");
    dk::Dev d = device(PENTODE, first, 3, scale);
    d.data = &DEL34;
    addDev(b, d, SIGNAL_GROUP);
    return static_cast<int>(b.devs.size()) - 1;
}

void diode(Built& b, const std::string& anode, const std::string& cathode) {
    addDev(b, device(DIODE, b.net.port(anode, cathode), 1, 1.0), SUPPLY_GROUP);
}

// Six backlash elements of widths 1/12 .. 11/12 V s: their sum gives the core
// a hysteresis loop on top of the seventh-power saturation.
void transformerCore(Built& b) {
    dk::Dev d = device(CORE, b.net.port("a5w", "a6w"), 1, 1.0);
    d.data = OT_SAT;
    d.integ = true;
    d.nPlay = 6;
    for (int k = 0; k < 6; ++k) d.lim[k] = (2 * k + 1) / 12.0;
    addDev(b, d, SIGNAL_GROUP);
}

void inputAndPhaseInverter(Built& b, const Fixed& f, const Vals& v) {
    dk::Net& net = b.net;
    net.src("fa", f.rSrc, IN_AUDIO);
    net.c("fa", "fc", v.cIn1 * v.cIn2 / (v.cIn1 + v.cIn2));
    net.r("fc", "0", f.rLoopIn);
    // Unity buffer: 1 S times v(fc) into 1 ohm.
    net.vcs.push_back(dk::VC{net.n("0"), net.n("bb"), net.n("fc"), net.n("0"), 1.0});
    net.r("bb", "0", 1);
    net.r("bb", "ga0", 1000);
    net.c("ga0", "ga", v.cPiA);
    net.r("ga", "n", f.rPiGrid);
    net.r("gb", "n", f.rPiGrid);
    triode(b, "ga", "pa", "k");
    triode(b, "gb", "pb", "k");
    net.r("k", "n", f.rPiK);
    net.r("n", "x", f.rTail);
    net.r("x", "0", v.rFbShunt);
    b.presR = static_cast<int>(net.rs.size());
    net.r("x", "px", presenceOhms(v));
    net.c("px", "0", v.cPres);
    net.c("gb", "x", v.cPiB);
    net.r("pa", "B3", f.rPlateA);
    net.r("pb", "B3", f.rPlateB);
    net.c("pa", "pb", v.cPlates);
    if (!f.noFeedback) net.r("s8", "x", v.rFb);
}

void outputStage(Built& b, const Fixed& f, const Vals& v) {
    dk::Net& net = b.net;
    net.c("pa", "c5", v.cDrive);
    net.r("c5", "BIAS", f.rGridLeak);
    net.r("c5", "g5", f.rGridStop);
    net.c("pb", "c6", v.cDrive);
    net.r("c6", "BIAS", f.rGridLeak);
    net.r("c6", "g6", f.rGridStop);
    net.r("s5", "B2", f.rScreen);
    net.r("s6", "B2", f.rScreen);
    b.pent[0] = pentode(b, "g5", "s5", "a5", 1 + v.mismatch / 2);
    b.pent[1] = pentode(b, "g6", "s6", "a6", 1 - v.mismatch / 2);
    net.r("a5", "a5w", f.rPrimary / 2);
    net.r("a6", "a6w", f.rPrimary / 2);
    net.r("s8", "s8w", f.rSecondary);

    // Primary halves of L/4 each; the secondary has the turns ratio
    // n = sqrt(8 / zPrimary) to the whole primary.
    const double L = f.lPrimary, n = std::sqrt(8 / f.zPrimary);
    dk::Mat m = mat(3);
    m.at(0, 0) = m.at(1, 1) = L / 4;
    m.at(2, 2) = n * n * L;
    sym(m, 0, 1, f.kHalves * L / 4);
    sym(m, 0, 2, f.kSecondary * n * L / 2);
    sym(m, 1, 2, f.kSecondary * n * L / 2);
    const std::pair<std::string, std::string> sec =
        f.secondaryReversed ? std::pair<std::string, std::string>{"0", "s8w"} : std::pair<std::string, std::string>{"s8w", "0"};
    net.coupled({{"a5w", "B1"}, {"B1", "a6w"}, sec}, m);
    net.c("a5w", "a6w", f.cPrimary);
    net.r("a5w", "a6w", f.rPrimaryShunt);
    if (f.otSaturation) transformerCore(b);
}

// Thiele-Small equivalent: voice coil, then the driver's motional RLC, then
// the vented box as a series Lb-R-Cp branch.
void loudspeaker(Built& b, const Fixed& f) {
    dk::Net& net = b.net;
    net.r("s8", "sl", f.spkRe);
    dk::Mat le = mat(1);
    le.at(0, 0) = f.spkLe;
    net.coupled({{"sl", "sm"}}, le);
    net.r("sl", "sm", f.spkRLe);
    const double ws = 2 * PI * f.spkFs;
    const double cm = f.spkQes / (f.spkRe * ws);
    const double lm = 1 / (ws * ws * cm);
    net.r("sm", "0", f.spkRe * f.spkQms / f.spkQes);
    net.c("sm", "0", cm);
    dk::Mat mlm = mat(1);
    mlm.at(0, 0) = lm;
    net.coupled({{"sm", "0"}}, mlm);
    const double lb = lm * f.boxVb / f.spkVas;
    const double wb = 2 * PI * f.boxFb;
    const double cp = 1 / (wb * wb * lb);
    dk::Mat mlb = mat(1);
    mlb.at(0, 0) = lb;
    net.coupled({{"sm", "sv"}}, mlb);
    net.r("sv", "sw", std::sqrt(lb / cp) / f.boxQl);
    net.c("sw", "0", cp);
}

void dcSupply(Built& b, const Fixed& f) {
    b.net.src("ha", f.rHtDc, IN_SUPPLY);
    diode(b, "ha", "B1");
    b.net.src("bs", f.rBias, IN_BIAS);
    diode(b, "bm", "bs");  // negative bias rectifier
}

// Centre-tapped full-wave HT rectifier and a half-wave negative bias
// rectifier on a common mains transformer.
void mainsSupply(Built& b, const Fixed& f) {
    dk::Net& net = b.net;
    net.src("mp", f.rMains, IN_SUPPLY);
    const double a = f.vHt / f.vMains, c = f.vBiasWinding / f.vMains, L = f.lMains;
    dk::Mat m = mat(4);
    m.at(0, 0) = L;
    m.at(1, 1) = m.at(2, 2) = a * a * L;
    m.at(3, 3) = c * c * L;
    sym(m, 0, 1, f.kMainsHt * a * L);
    sym(m, 0, 2, f.kMainsHt * a * L);
    sym(m, 0, 3, f.kMainsHt * c * L);
    sym(m, 1, 2, f.kHtHalves * a * a * L);
    sym(m, 1, 3, f.kHtBias * a * c * L);
    sym(m, 2, 3, f.kHtBias * a * c * L);
    net.coupled({{"mp", "0"}, {"haw", "0"}, {"0", "hbw"}, {"bsw", "0"}}, m);
    net.r("ha", "haw", f.rHt);
    net.r("hb", "hbw", f.rHt);
    diode(b, "ha", "B1");
    diode(b, "hb", "B1");
    net.r("ha", "0", 100000);
    net.r("hb", "0", 100000);
    net.r("bs", "0", 100000);
    net.r("bs", "bsw", f.rBias);
    diode(b, "bm", "bs");
    // The bias DC input stays part of the circuit's input vector but drives nothing.
    net.iss.push_back(dk::IS{0, 0, IN_BIAS, 0.0});
}

// A rail with its reservoir, its own load and the preamp's extra current.
void rail(dk::Net& net, const std::string& node, double c, double rLoad, int in) {
    net.c(node, "0", c);
    net.r(node, "0", rLoad);
    net.iss.push_back(dk::IS{net.n(node), 0, in, 1.0});
}

void supplyFilter(dk::Net& net, const Fixed& f) {
    net.c("B1", "0", f.cReservoir);
    dk::Mat choke = mat(1);
    choke.at(0, 0) = f.lChoke;
    net.coupled({{"B1", "chk"}}, choke);
    net.r("chk", "B2", f.rChoke);
    net.c("B2", "0", f.cB2);
    net.r("B2", "B3", f.rB2B3);
    net.c("B3", "0", f.cB3);
    net.r("B3", "R260", f.rB3R260);
    rail(net, "R260", f.cR260, f.rLoad260, IN_I260);
    net.r("R260", "R252", f.rR260R252);
    rail(net, "R252", f.cR252, f.rLoad252, IN_I252);
    net.r("R252", "R240", f.rR252R240);
    rail(net, "R240", f.cR240, f.rLoad240, IN_I240);
    net.r("bm", "b48", f.rBiasFilt1);
    net.c("b48", "0", f.cBiasFilt1);
    net.r("b48", "BIAS", f.rBiasFilt2);
    net.c("BIAS", "0", f.cBias);
    net.r("BIAS", "0", f.rBiasLoad);
}

}  // namespace

double presenceOhms(const Vals& v) { return std::max(1.0, (1 - v.presence) * v.potPres); }

Built build(const Fixed& fixed, const Vals& vals) {
    Built b;
    inputAndPhaseInverter(b, fixed, vals);
    outputStage(b, fixed, vals);
    loudspeaker(b, fixed);
    if (fixed.dcSupply)
        dcSupply(b, fixed);
    else
        mainsSupply(b, fixed);
    supplyFilter(b.net, fixed);
    // The loudspeaker's voltage and the preamp's rails: the only node
    // voltages anything reads (each output is a row of the sample's product).
    for (const char* node : {"s8", "R240", "R252", "R260"}) b.net.out(node, "0");
    return b;
}

}  // namespace tpa
