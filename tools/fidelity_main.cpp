// vex-fidelity: renders the same inputs through two builds of the plug-in, a
// reference and a candidate, and prints how far the candidate strays: sample
// differences on the demo riff in nine settings, the small-signal response of
// every core kind, and the harmonics of a 220 Hz sine at three input levels.
// Exits with status 1 when any figure is outside its limit.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "clap/vex_params.h"
#include "tools/demo_riff.h"
#include "tools/fidelity_analysis.h"
#include "tools/memory_render.h"

namespace {

using vexfid::toDb;
using vexrender::ParamValue;

constexpr double FS = vexrender::DEMO_SAMPLE_RATE;

// Limits: the largest sample difference on a demo render, how far below the
// render's RMS the difference's RMS must lie, the response difference and the
// harmonic difference, and the level below which a harmonic is not judged.
constexpr double MAX_SAMPLE_DIFF = 1e-4;
constexpr double MIN_DB_BELOW = 80.0;
constexpr double MAX_RESPONSE_DB = 0.01;
constexpr double MAX_HARMONIC_DB = 0.1;
constexpr double HARMONIC_FLOOR_DBC = -70.0;

// With the fixed input reference, an input sample of 1.0 stands for the
// instrument level; at 100 mV a sample of 0.01 is 1 mV at the input jack.
constexpr double INSTRUMENT_LEVEL_MV = 100.0;
const std::vector<ParamValue> FIXED_INPUT = {{P_INPUT_REF, 1.0}, {P_INST_LEVEL, INSTRUMENT_LEVEL_MV}};

// Steady-state measurements skip the first seconds, in which the coupling
// capacitors and the bias of grid-current stages settle, and look at the
// last whole second.
constexpr size_t SETTLE_FRAMES = 2 * vexrender::DEMO_SAMPLE_RATE;
constexpr size_t WINDOW_FRAMES = vexrender::DEMO_SAMPLE_RATE;

struct Setting {
    const char* label;
    std::vector<ParamValue> params;
};

const std::vector<Setting> DEMO_SETTINGS = {
    {"default", {}},
    {"1x", {{P_OVERSAMPLING, 0}}},
    {"4x", {{P_OVERSAMPLING, 2}}},
    {"eco", {{P_ECO, 1}}},
    {"tap Preamp", {{P_SIGNAL_TAP, 0}}},
    {"reverb 5", {{P_REVERB, 5}}},
    {"valves, Preamp 2, LOW",
     {{P_TUBE_V101, 0}, {P_TUBE_V102, 1}, {P_TUBE_V103, 2}, {P_CHANNEL, 1}, {P_INPUT_JACK, 1}}},
    {"distortion off", {{P_DISTORTION, 0}}},
    {"hot (Master, Volumes 10)", {{P_MASTER, 10}, {P_VOLUME1, 10}, {P_VOLUME2, 10}}},
};

// Every core kind, after the power amp and straight after the preamp.
const std::vector<Setting> CORE_KINDS = {
    {"nonlinear 1x, tap Amp", {{P_OVERSAMPLING, 0}}},
    {"nonlinear 2x, tap Amp", {}},
    {"nonlinear 4x, tap Amp", {{P_OVERSAMPLING, 2}}},
    {"nonlinear eco, tap Amp", {{P_ECO, 1}}},
    {"linear, tap Amp", {{P_DISTORTION, 0}}},
    {"nonlinear 1x, tap Preamp", {{P_OVERSAMPLING, 0}, {P_SIGNAL_TAP, 0}}},
    {"nonlinear 2x, tap Preamp", {{P_SIGNAL_TAP, 0}}},
    {"nonlinear 4x, tap Preamp", {{P_OVERSAMPLING, 2}, {P_SIGNAL_TAP, 0}}},
    {"nonlinear eco, tap Preamp", {{P_ECO, 1}, {P_SIGNAL_TAP, 0}}},
    {"linear, tap Preamp", {{P_DISTORTION, 0}, {P_SIGNAL_TAP, 0}}},
};

// Every nonlinear core kind; distortion off has no harmonics.
const std::vector<Setting> HARMONIC_SETTINGS = {
    {"default", {}},       {"1x", {{P_OVERSAMPLING, 0}}},       {"4x", {{P_OVERSAMPLING, 2}}},
    {"eco", {{P_ECO, 1}}}, {"tap Preamp", {{P_SIGNAL_TAP, 0}}},
};
constexpr double HARMONIC_HZ = 220.0;
constexpr int HIGHEST_HARMONIC = 7;
const double HARMONIC_LEVELS_MV[] = {1.0, 10.0, 100.0};

// Per-tone peak of the response excitation: 48 tones of 2 uV peak sum to
// about 45 uV peak at the input jack, where the valves are linear to far
// better than the response limit (doubling it moves no tone by 1e-4 dB).
constexpr double TONE_MV = 0.002;
constexpr int TONE_COUNT = 48;

struct Builds {
    std::string reference;
    std::string candidate;
};

struct RenderPair {
    std::vector<float> reference;
    std::vector<float> candidate;
};

std::vector<ParamValue> joined(const std::vector<ParamValue>& a, const std::vector<ParamValue>& b) {
    std::vector<ParamValue> all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Both builds render at once, each in its own thread.
RenderPair renderBoth(const Builds& builds, const std::vector<ParamValue>& params, const std::vector<float>& input) {
    auto renderOne = [&](const std::string& path) {
        std::vector<float> out;
        if (vexhost::Status s = vexrender::renderInMemory(path, params, input, FS, out); !s) {
            std::fprintf(stderr, "vex-fidelity: %s: %s\n", path.c_str(), s.message.c_str());
            std::exit(2);
        }
        return out;
    };
    auto reference = std::async(std::launch::async, renderOne, builds.reference);
    std::vector<float> candidate = renderOne(builds.candidate);
    return {reference.get(), std::move(candidate)};
}

const char* verdict(bool pass) { return pass ? "pass" : "FAIL"; }

bool compareDemoRenders(const Builds& builds) {
    std::printf("Demo riff renders              largest diff   diff RMS below render\n");
    const std::vector<float> riff = vexrender::demoRiff();
    bool allPass = true;
    for (const Setting& s : DEMO_SETTINGS) {
        const RenderPair r = renderBoth(builds, s.params, riff);
        const vexfid::SampleDifference d = vexfid::compareSamples(r.reference, r.candidate);
        const bool pass = d.largest <= MAX_SAMPLE_DIFF && d.dbBelow >= MIN_DB_BELOW;
        allPass = allPass && pass;
        std::printf("  %-28s %12.3e   %8.1f dB   %s\n", s.label, d.largest, d.dbBelow, verdict(pass));
    }
    return allPass;
}

bool compareResponses(const Builds& builds) {
    std::printf("\nSmall-signal response, %d tones 30 Hz - 15 kHz   largest difference\n", TONE_COUNT);
    const std::vector<double> tones = vexfid::logTones(30.0, 15000.0, TONE_COUNT, 2.0);
    const std::vector<float> input =
        vexfid::multitone(tones, TONE_MV / INSTRUMENT_LEVEL_MV, FS, SETTLE_FRAMES + WINDOW_FRAMES);
    bool allPass = true;
    for (const Setting& s : CORE_KINDS) {
        const RenderPair r = renderBoth(builds, joined(FIXED_INPUT, s.params), input);
        double worst = -1.0, worstHz = 0.0;
        for (double hz : tones) {
            const double ref = std::abs(vexfid::toneAt(r.reference, SETTLE_FRAMES, WINDOW_FRAMES, hz, FS));
            const double cand = std::abs(vexfid::toneAt(r.candidate, SETTLE_FRAMES, WINDOW_FRAMES, hz, FS));
            const double diff = std::fabs(toDb(cand / ref));
            if (!(diff <= worst)) worst = diff, worstHz = hz;
        }
        const bool pass = worst <= MAX_RESPONSE_DB;
        allPass = allPass && pass;
        std::printf("  %-28s %9.5f dB at %5.0f Hz   %s\n", s.label, worst, worstHz, verdict(pass));
    }
    return allPass;
}

void printLevels(const char* which, const std::vector<double>& dbc) {
    std::printf("      %-9s", which);
    for (double level : dbc) std::printf(" %8.2f", level);
    std::printf("\n");
}

bool compareHarmonics(const Builds& builds) {
    std::printf("\nHarmonics of %.0f Hz in dBc       H2       H3       H4       H5       H6       H7\n", HARMONIC_HZ);
    bool allPass = true;
    for (const Setting& s : HARMONIC_SETTINGS) {
        for (double mv : HARMONIC_LEVELS_MV) {
            const std::vector<float> input =
                vexfid::sine(HARMONIC_HZ, mv / INSTRUMENT_LEVEL_MV, FS, SETTLE_FRAMES + WINDOW_FRAMES);
            const RenderPair r = renderBoth(builds, joined(FIXED_INPUT, s.params), input);
            auto levels = [&](const std::vector<float>& x) {
                return vexfid::harmonicsDbc(x, SETTLE_FRAMES, WINDOW_FRAMES, HARMONIC_HZ, FS, HIGHEST_HARMONIC);
            };
            const std::vector<double> ref = levels(r.reference), cand = levels(r.candidate);
            double worst = 0.0;
            for (size_t h = 0; h < ref.size(); ++h)
                if (std::max(ref[h], cand[h]) > HARMONIC_FLOOR_DBC) worst = std::max(worst, std::fabs(cand[h] - ref[h]));
            const bool pass = worst <= MAX_HARMONIC_DB;
            allPass = allPass && pass;
            std::printf("  %s, %.0f mV: largest difference above %.0f dBc %.4f dB   %s\n", s.label, mv,
                        HARMONIC_FLOOR_DBC, worst, verdict(pass));
            printLevels("reference", ref);
            printLevels("candidate", cand);
        }
    }
    return allPass;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vex-fidelity REFERENCE.clap CANDIDATE.clap\n");
        return 2;
    }
    const Builds builds{argv[1], argv[2]};
    std::printf("reference %s\ncandidate %s\n\n", argv[1], argv[2]);
    const bool demo = compareDemoRenders(builds);
    const bool response = compareResponses(builds);
    const bool harmonics = compareHarmonics(builds);
    const bool pass = demo && response && harmonics;
    std::printf("\nOverall: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
