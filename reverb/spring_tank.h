#pragma once
#include <cstdint>
#include <vector>

// Spring tank: the digital model of the reverb tank between the
// drive coil and the pickup coil of the reverb circuit (reverb_circuit.h).
// One to three springs, each a feedback delay loop whose loop passes through
// a long cascade of stretched all-pass sections (the dispersive chirp), plus
// a shorter high-frequency loop. Input: drive-coil current in amperes.
// Output: the EMF handed to the pickup coil (`out`) and, in nonlinear mode,
// a back-EMF for the drive coil (`backEmfOut`).
namespace springrev {

// Tank parameters with the owner's defaults. Times in seconds, frequencies in
// hertz, currents in amperes.
struct Params {
    std::int32_t springs = 2;                  // below 2 means 1, above 2 means 3
    double delay[3] = {0.033, 0.037, 0.041};   // loop delay of springs 0, 1, 2
    double t60 = 2.75;                         // decay time (-60 dB) of the main loops
    double fc = 4200;                          // dispersion frequency
    std::int32_t stages = 100;                 // all-pass stages of the main chirp chain
    double a = 0.6;                            // coefficient of the main chain stages
    double lpHz = 6000;                        // loop low-pass
    double hpLoopHz = 40;                      // loop high-pass
    double hpInHz = 120;                       // input high-pass
    double hiMix = 0.25;                       // weight of the high-frequency loop in the output
    double t60Hi = 1.2;                        // decay time of the high-frequency loops
    double stagesHi = 8;                       // all-pass stages of the high-frequency chain (whole number)
    double aHi = -0.35;                        // coefficient of the high-frequency stages
    double outGain = 1.0;                      // output gain before normalisation
    double inLimit = 0.08;                     // input soft-limit scale at strength >= 5
    double compScale = 0.019;                  // loop compression / output-limit scale at strength 5
    double modDepth = 0.03;                    // delay shortening depth at strength 5
    double fbDuck = 0.1;                       // feedback reduction depth at strength 5
    double satScale = 0.038;                   // loop saturation scale at strength 5
    double attack = 0.001;                     // envelope attack time
    double release = 0.02;                     // envelope release time
    double backEmf = 2.0;                      // gain of the back-EMF sent to the drive coil
};

// One stretched first-order all-pass section H(z) = (c + z^-M) / (1 + c z^-M).
// Its group delay runs from M(1-c)/(1+c) samples at DC to M(1+c)/(1-c) at
// fs/(2M) (for c > 0), which is what makes the spring's echoes chirp.
struct SAP {
    std::int32_t delay = 1;        // M
    double coef = 0;               // c
    std::vector<double> xHist;     // last M inputs
    std::vector<double> yHist;     // last M outputs
    std::int32_t pos = 0;          // ring position

    // y = c x + x[n-M] - c y[n-M]
    double process(double x) {
        const std::int32_t i = pos;
        const double y = coef * x + xHist[i] - coef * yHist[i];
        xHist[i] = x;
        yHist[i] = y;
        pos = (i + 1 == delay) ? 0 : i + 1;
        return y;
    }
    void clear();
};

// A cascade of stretched all-pass sections sharing delay M and coefficient c,
// each the section of SAP. A section's input is the output of the section
// before, so one history serves both: row i of `hist` (i samples back in the
// ring) holds the chain input and then every section's output, and section j
// reads its past input at entry j and its past output at entry j + 1. A
// sample reads and writes one contiguous row, a few cache lines, where
// separate sections would touch three lines each.
struct SapChain {
    std::int32_t delay = 1;        // M
    double coef = 0;               // c
    std::int32_t sections = 0;
    std::vector<double> hist;      // delay rows of sections + 1 values
    std::int32_t pos = 0;          // ring position shared by every section

    // `n` sections of delay m and coefficient c, histories zero.
    void design(std::int32_t n, std::int32_t m, double c);
    std::size_t size() const { return static_cast<std::size_t>(sections); }
    void clear();
};

// One spring: main dispersive loop and high-frequency loop, their filters and
// the nonlinear-mode state and coefficients.
struct Spring {
    SapChain chain;                // main chirp chain
    SapChain chainHi;              // high-frequency chain
    std::vector<double> line;      // main delay line
    std::int32_t len = 0;
    std::int32_t pos = 0;
    std::vector<double> lineHi;    // high-frequency delay line
    std::int32_t lenHi = 0;
    std::int32_t posHi = 0;
    double lpIn = 1, lpCoef = 0, lpOut = 0;              // loop low-pass
    double dispIn = 1, dispCoef = 0, dispOut = 0;        // dispersion low-pass of the loop input
    double hpLoopCoef = 0, hpLoopPrev = 0, hpLoopOut = 0; // loop high-pass
    double hpInCoef = 0, hpInPrev = 0, hpInOut = 0;      // input high-pass
    double hpHiCoef = 0, hpHiPrev = 0, hpHiOut = 0;      // high-pass feeding the high-frequency loop
    double g1 = 0, g2 = 0;                               // loop gains (main, high-frequency)
    double hiMix = 0;
    double env = 0, atk = 0, rel = 0;                    // envelope follower
    double fbState = 0, loadState = 0;                   // nonlinear mode: last feedback, last back-EMF term
    double R = 0, O = 0, Q = 0, U = 0, S = 0;            // compression, envelope scale, delay modulation,
                                                         // feedback reduction, saturation scale
    std::int32_t lenDesign = 0;

    // Sizes and coefficients of spring `index` (0..2) at sample rate fs.
    void design(double fs, Params const& p, int index);
    // Zeroes every history, position, delay line, filter and envelope state.
    void clear();
    // Writes this sample's loop inputs into both delay lines and moves on.
    void advanceLines(double main, double hi);
};

class Tank {
public:
    std::vector<Spring> springs;
    double gain = 0;           // output normalisation
    Params params;             // copy of the owner's parameters
    bool nlActive = false;
    double backEmfOut = 0;     // back-EMF to the drive coil (input 2 of the circuit)
    double inLimitNow = 0;     // current input soft-limit scale
    double out = 0;            // last output (input 1 of the circuit)

    // Tank setup: copies the parameters, designs 1..3 springs at fs, computes
    // `gain`, sets `inLimitNow` and, when not `linear` and nonlinearity > 0,
    // the nonlinear mode through setStrength. Allocates (design time only).
    void setup(double fs, Params const& p, bool linear, double nonlinearity);

    // Nonlinearity 0..10: 0 (or below) switches the nonlinear mode off and
    // leaves the coefficients as they are; otherwise maps the strength onto
    // R, O, Q, U, S of every spring and onto inLimitNow.
    void setStrength(double x);

    // One sample with drive current d (amperes); updates and returns `out`,
    // and in nonlinear mode `backEmfOut`. Allocates nothing.
    double process(double d) { return nlActive ? processNonlinear(d) : processLinear(d); }
    double processLinear(double d);
    double processNonlinear(double d);

    // State clear (on bypass): every spring's state, backEmfOut and out.
    void clear();
};

}  // namespace springrev
