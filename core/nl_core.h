#pragma once
// The nonlinear core: the sectioned valve preamp, optionally oversampled 2x
// or 4x, followed by the reverb and the power amplifier when the signal is
// taken after the amplifier. Control changes glide every 256 samples; the
// DC operating point of a circuit is cached process-wide, so rebuilding a
// core for known values costs no Newton search.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "poweramp/pa_cache.h"
#include "preamp/amp.h"
#include "core/core.h"
#include "circuit/target.h"
#include "reverb/reverb_circuit.h"

namespace vex {

class NlCore : public CoreBase {
public:
    // fs = host rate; the oversampling factor and eco come from the target.
    NlCore(double fs, const Target& target);

    void setTarget(const Target& target) override;
    void tick() override;
    double step(double x) override;
    int isNl() const override { return 1; }
    int osOf() const override { return os; }
    bool lowOf() const override { return work.lowIn > 0.5; }
    int chOf() const override { return work.ch1 > 0.5 ? 1 : 2; }
    int ecoOf() const override { return ecoMode ? 1 : 0; }
    CoreBase* clone() const override;
    void assign(const CoreBase& other) override;

    // Back to a settled state: the operating point this core adopted, no
    // blend, empty resampling rings, the power amplifier back at its adopted
    // state. Neither shared cache is touched (the audio thread resets).
    void reset();

    // The rate the power amplifier of a core for t runs at: the preamp's
    // oversampled rate, or the host rate fs with eco at 2x.
    static double powerAmpRate(const Target& t, double fs);

    // Cached operating points, at most 32, shared by every core of the process.
    static std::map<std::string, Snapshot>& cache();
    static std::mutex& cacheMutex();
    static std::string cacheKey(const Parts& p, double fs, int os, const int* tube);

    double fs;
    int os;
    Amp amp;
    std::vector<double> fir;
    std::vector<double> poly;
    int nTaps = 0;
    std::vector<double> ringIn;
    std::vector<double> ringOut;
    int posIn = 0, posOut = 0;
    Setting work;
    Setting req;
    Parts parts;
    bool built = false;
    int tickCount = 0;
    double level = 0.1;
    bool tap = false;
    PaDk padk;
    trev::Rev reverb;
    bool reverbReady = false;
    bool ecoMode = false;
    Snapshot rest;  // the operating point adopted, for reset
    // The hand-over to the reverb and the power amplifier (tap "Amp"):
    // preamp outputs summed since the power amplifier last ran, their
    // count, and the power amplifier's latest output (full-scale units).
    double paSum = 0;
    int paCount = 0;
    double paOut = 0;

private:
    // Hands one preamp output on; the reverb and the power amplifier run
    // once every n calls on the mean, and the power amplifier's rails sag
    // the preamp's supplies. Returns the latest power-amplifier output.
    double paSub(double y, int n);
    void adoptCircuit();
    void blendStep();
    double stepOversampled(double e);
    double base(double e);
};

}  // namespace vex
