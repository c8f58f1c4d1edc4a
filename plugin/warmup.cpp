#include "dk/denormals.h"
#include "plugin/plugin.h"
#include "poweramp/pa_cache.h"

// A power amplifier's operating point takes 0.6 s of simulated time to
// settle. Activation settles the points the first blocks will ask for; a
// worker thread settles the ones a later oversampling change can ask for, so
// that the audio thread finds them in the shared cache.

namespace {

void warmupBody(double rate, double mismatch, const std::atomic<bool>* stop) {
    dk::ScopedFlushDenormals ftz;
    const double mismatches[2] = {0.0, mismatch};
    const double rates[3] = {rate, 2.0 * rate, 4.0 * rate};
    try {
        for (double m : mismatches) {
            for (double r : rates) {
                if (stop->load()) return;
                const tpa::Vals vals = vex::defaultPaVals(0.5, m);
                if (!vex::PaDk::has(r, vals)) vex::PaDk::settled(r, vals, true, stop);
            }
        }
    } catch (...) {
        // Out of memory: the cores will settle their operating points later.
    }
}

}  // namespace

void prewarm(const Plugin& pl) {
    // Eco runs the power amplifier of a 2x core at the base rate.
    const int factor = osFactor(pl.params[P_OVERSAMPLING].load());
    double paRate = factor * pl.sampleRate;
    if (factor == 2 && pl.params[P_ECO].load() > 0.5) paRate *= 0.5;
    const double mismatches[2] = {0.0, pl.params[P_MISMATCH].load() / 100.0};
    const double rates[2] = {pl.sampleRate, paRate};
    for (double m : mismatches) {
        for (double r : rates) vex::PaDk::settled(r, vex::defaultPaVals(0.5, m), true, nullptr);
    }
}

void startWarmup(Plugin& pl) {
    try {
        pl.warmupThread = std::thread(warmupBody, pl.sampleRate, pl.params[P_MISMATCH].load() / 100.0, &pl.stopWorkers);
    } catch (...) {
        // No thread: the cores settle what they need when they need it.
    }
}

void joinWorkers(Plugin& pl) {
    pl.stopWorkers.exchange(true);
    if (pl.warmupThread.joinable()) pl.warmupThread.join();
    if (pl.curveThread.joinable()) pl.curveThread.join();
    pl.curveBusy.exchange(false);
    pl.stopWorkers.exchange(false);
}
