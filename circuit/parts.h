#pragma once
// Circuit values and settings of the preamp of schematic "DRG 2207".
//
// vex::Parts   the 47 component values (ohms, farads, amperes), compared and
//              used in cache keys byte for byte: it holds nothing but doubles.
// vex::Setting the 16 control positions and the three valve-type indices.
// and the control laws by which a control position becomes an element value
// (pot taper, switch law, capacitor splitting, the V103 capacitances).
//
// Every component value is written as a decimal literal (22e-9, never
// 22 * 1e-9): the power-amp cache key compares raw bytes, and the product
// is not the same double as the literal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vex {

// The component list, in member order: X(field, stock value).
#define VEX_PARTS_FIELDS(X)        \
    X(rIn, 68e3)                   \
    X(rSer1, 100e3)                \
    X(rCh2Shunt, 1e3)              \
    X(potVol1, 100e3)              \
    X(potVol2, 1e6)                \
    X(rSw, 200.0)                  \
    X(rBoostOff, 250.0)            \
    X(mu0, 100.0)                  \
    X(rp0, 62.5e3)                 \
    X(ip0, 0.0012)                 \
    X(cgk0, 1.6e-12)               \
    X(cgp0, 1.7e-12)               \
    X(pa12, 22e3)                  \
    X(pa13, 100e-9)                \
    X(pa14, 10e-9)                 \
    X(pa15, 47e-12)                \
    X(pa16, 100e3)                 \
    X(pa17, 4.7e3)                 \
    X(cC2, 22e-9)                  \
    X(cC3, 680e-9)                 \
    X(cCpl2, 22e-9)                \
    X(cCpl3, 22e-9)                \
    X(cBright3, 470e-12)           \
    X(cCf, 220e-9)                 \
    X(rSlope, 33e3)                \
    X(cTreble, 470e-12)            \
    X(cMidBoost, 22e-9)            \
    X(cBass, 22e-9)                \
    X(cMid, 22e-9)                 \
    X(potTreble, 220e3)            \
    X(potBass, 1e6)                \
    X(potMiddle, 22e3)             \
    X(cTone, 10e-9)                \
    X(cFb, 22e-9)                  \
    X(cK6, 2.2e-6)                 \
    X(cC14, 22e-9)                 \
    X(cBoost, 15e-9)               \
    X(cN2, 220e-9)                 \
    X(cTop, 1e-9)                  \
    X(potMaster, 100e3)            \
    X(potLevel1, 100e3)            \
    X(pa41, 2.2e-6)                \
    X(pa42, 2.2e-6)                \
    X(pa43, 22e-9)                 \
    X(pa44, 22e-9)                 \
    X(aux45, 0.45)                 \
    X(rLate, 2.2e6)

// 47 component values. A default-constructed Parts holds the stock values of
// the schematic; Parts(Parts::Zero) holds zeros (the
// `parts` member of a default-constructed vex::Target).
struct Parts {
#define VEX_PARTS_MEMBER(name, value) double name = value;
    VEX_PARTS_FIELDS(VEX_PARTS_MEMBER)
#undef VEX_PARTS_MEMBER

    static constexpr int N = 47;
    enum ZeroTag { Zero };

    constexpr Parts() = default;
    constexpr explicit Parts(ZeroTag)
#define VEX_PARTS_ZERO(name, value) name = 0.0;
    {
        VEX_PARTS_FIELDS(VEX_PARTS_ZERO)
    }
#undef VEX_PARTS_ZERO

    // Member i in declaration order (0 <= i < N).
    double* data() { return &rIn; }
    const double* data() const { return &rIn; }
    double& operator[](int i) { return data()[i]; }
    double operator[](int i) const { return data()[i]; }
};

static_assert(sizeof(Parts) == Parts::N * sizeof(double), "Parts holds nothing but 47 doubles");
static_assert(std::is_trivially_copyable_v<Parts>);
static_assert(std::is_standard_layout_v<Parts>);

// Field names in member order (for tests, tools and diagnostics).
extern const char* const PART_NAMES[Parts::N];

// The stock component values of the schematic: the one source of every
// Parts-derived cache key (activation, warm-up and Plugin::target).
Parts stockParts();

// Byte-for-byte comparison, as every consumer of Parts compares them.
inline bool sameParts(const Parts& a, const Parts& b) { return std::memcmp(&a, &b, sizeof(Parts)) == 0; }

// Control positions (16 doubles) and valve types (three int32). The defaults
// are those of a default-constructed vex::Target.
struct Setting {
    double vol1 = 1.0;       // 0  Preamp 1 Volume, taper applied
    double vol2 = 1.0;       // 1  Preamp 2 Volume, taper applied
    double treble = 1.0;     // 2  Treble, taper applied
    double middle = 1.0;     // 3  Middle, always linear
    double bass = 1.0;       // 4  Bass, taper applied
    double master = 0.5;     // 5  Master Volume, taper applied
    double level1 = 1.0;     // 6  Preamp 1 Level, taper applied
    double presence = 0.15;  // 7  Presence, linear; power amplifier only
    double midBoost = 0.0;   // 8  Mid Boost (S105)
    double topBoost = 0.0;   // 9  Top Boost (S104)
    double bassBoost = 0.0;  // 10 Bass Boost (pull switch)
    double ch1 = 1.0;        // 11 1 = "Preamp 1 (high gain)", 0 = "Preamp 2"
    double lowIn = 0.0;      // 12 1 = LOW input jack
    double soft = 0.0;       // 13 Soft modification (C3 removed)
    double bassMod = 0.0;    // 14 Bass modification (C2, C3, C14 enlarged)
    double late = 0.0;       // 15 Late modification (2.2 Mohm before Volume 2)
    std::int32_t tube[3] = {0, 0, 0};  // valve type of V101, V102, V103 (0..4)

    static constexpr int N_DOUBLE = 16;
    // The sixteen doubles in member order.
    double* data() { return &vol1; }
    const double* data() const { return &vol1; }
};

static_assert(offsetof(Setting, tube) == Setting::N_DOUBLE * sizeof(double));
static_assert(std::is_trivially_copyable_v<Setting>);
static_assert(std::is_standard_layout_v<Setting>);

// Supply voltages of the stages (node "B" of sections 1..4) when no
// power amplifier moves them.
inline constexpr double UB[4] = {240.0, 252.0, 252.0, 260.0};

// ---------------------------------------------------------------------------
// Control laws

// Pot taper laws (parameter 14): 0 = "Log 15 %", 1 = "Log 10 %", 2 = "Linear".
inline constexpr double TAPER_B15 = 32.111111111111114;  // 289/9: 0.15 at knob 5
inline constexpr double TAPER_B10 = 81.0;                // 0.10 at knob 5

// Maps lround(p14) to a taper law: >= 2 -> 2, 1 -> 1, anything else -> 0.
int taperOf(double p14);

// Knob position k (0..10) to pot fraction under law `law` (0, 1, 2; any other
// value reads as 0): (b^(k/10) - 1) / (b - 1), or k/10 for the linear law.
double potTaper(double k, int law);

// Switch law: a resistance moving between R0 (p <= 0) and R1 (p >= 1) so that
// the divider ratio X / (X + R) is linear in p. Exactly R0 and R1 at the ends.
double switchR(double p, double R0, double R1, double X);

// Reactance magnitude 1 / (2 pi f C) of a capacitor C at frequency f.
double reactance(double C, double f);

// Capacitor splitting of the modifications (farads).
struct CapSplit {
    double c2Extra;  // extra C2 capacitance switched in by Bass mod
    double c14Extra; // extra C14 capacitance switched in by Bass mod
    double c3Perm;   // permanent part of C3 ("k2"-ground)
    double c3Main;   // main part of C3, removed by Soft
    double c3Extra;  // extra part of C3, switched in by Bass mod
};
CapSplit splitCaps(const Parts& p);

// The switch-law element values for one setting (ohms), using
// splitCaps(p) for the capacitor reactances. Positions between 0 and 1 are
// allowed (the cores glide their settings).
struct SwitchR {
    double c2Extra;   // series R of the extra C2 "p1"-"n5"          (bassMod)
    double c3Main;    // series R of the main C3 part "k2"-ground     (1 - soft)
    double c3Extra;   // series R of the extra C3 part "k2"-ground    ((1 - soft) bassMod)
    double c14Extra;  // series R of the extra C14 "p6"-"n24"         (bassMod)
    double chT1;      // shunt "t1"-ground                            (1 - ch1)
    double late;      // series R "t2p"-"t2"                          (late)
    double midBoost;  // series R of cMidBoost "X"-"Z"                (midBoost)
    double bassQ;     // shunt "Q"-ground                             (bassBoost)
    double bassN2;    // shunt "N2"-ground                            (bassBoost)
    double topBoost;  // series R of cTop "J"-"W4"                    (topBoost)
    double chB3;      // shunt "B3"-ground                            (ch1)
};
SwitchR switchElements(const Parts& p, const Setting& s);

// rLate as read by the model: a value <= 0 is read as 2.2e6.
inline double rLateOf(const Parts& p) { return p.rLate > 0.0 ? p.rLate : 2.2e6; }

// Valve capacitances of V103 (cathode follower and V103B): the valve table's
// entries for V103's type if any tube index is nonzero, else cgk0 / cgp0.
// An index outside 0..4 reads as 0.
void v103Caps(const Parts& p, const Setting& s, double& cgk, double& cgp);

}  // namespace vex
