#include "plugin/curve_job.h"

#include "dk/denormals.h"
#include "plugin/plugin.h"
#include "poweramp/pa_cache.h"
#include "linear/pa_linear.h"
#include "linear/tone_curves.h"

namespace {

void curveJobBody(Plugin* pl, double fs, tpa::Vals vals) {
    dk::ScopedFlushDenormals ftz;
    try {
        vex::PaDk::settled(fs, vals, true, &pl->stopWorkers);
    } catch (...) {
        // Out of memory: the curve stays approximate.
    }
    pl->curveReady.exchange(true);
    pl->curveBusy.exchange(false);
}

// Starts the job for vals unless one is running or the point is cached.
void ensureSettling(Plugin* pl, double fs, const tpa::Vals& vals) {
    if (vex::PaDk::has(fs, vals)) return;
    bool idle = false;
    if (!pl->curveBusy.compare_exchange_strong(idle, true)) return;
    if (pl->curveThread.joinable()) pl->curveThread.join();
    startCurveJob(pl, fs, vals);
}

// One curve; with the power amplifier when the signal is taken after it.
void curveOf(Plugin* pl, const vex::Target& t, const vex::Parts& parts, const vex::Setting& s,
             std::vector<double>& out) {
    const double fs = pl->sampleRate;
    if (!t.tapAmp) {
        vex::toneCurve(parts, s, fs, nullptr, t.speaker, out);
        return;
    }
    const tpa::Vals vals = vex::paVals(parts, s.presence, t.mismatch);
    ensureSettling(pl, fs, vals);
    tpa::Core amp = vex::linearisableCore(fs, vals);
    amp.apply(vals);
    vex::toneCurve(parts, s, fs, &amp, t.speaker, out);
}

}  // namespace

void startCurveJob(Plugin* pl, double fs, tpa::Vals vals) {
    try {
        pl->curveThread = std::thread(curveJobBody, pl, fs, vals);
    } catch (...) {
        pl->curveBusy.exchange(false);
    }
}

void requestCurves(Plugin* pl, std::vector<double>& now, std::vector<double>& stock) {
    const vex::Target t = pl->target();
    curveOf(pl, t, t.parts, t.setting, now);
    curveOf(pl, t, vex::stockParts(), vex::referenceSetting(t.setting, t.taper), stock);
}
