#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "dk/denormals.h"
#include "plugin/plugin.h"

// The audio thread's block loop. Work buffers are sized at activation; the
// steady state allocates nothing. The only lock is eventMutex, tried (never
// waited for) while the editor's queued events are handed to the host.

namespace {

// Which engines run on this block.
struct Run {
    bool stereo = false;     // input and output both have two channels
    bool both = false;       // engineR runs as well as engineL
    bool identical = false;  // both run on bit-identical inputs
};

int64_t nowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

bool hasBuffers(const clap_process* pr) {
    return pr->audio_inputs && pr->audio_inputs_count > 0 && pr->audio_outputs && pr->audio_outputs_count > 0;
}

void writeZeros(const clap_process* pr) {
    if (!pr->audio_outputs || pr->audio_outputs_count == 0) return;
    const clap_audio_buffer& out = pr->audio_outputs[0];
    for (uint32_t c = 0; c < out.channel_count; ++c) {
        if (out.data32 && out.data32[c])
            std::fill_n(out.data32[c], pr->frames_count, 0.0f);
        else if (out.data64 && out.data64[c])
            std::fill_n(out.data64[c], pr->frames_count, 0.0);
    }
}

void readChannel(const clap_audio_buffer& in, uint32_t c, float* dst, uint32_t n) {
    if (in.data32 && in.data32[c])
        std::copy_n(in.data32[c], n, dst);
    else if (in.data64 && in.data64[c])
        for (uint32_t i = 0; i < n; ++i) dst[i] = float(in.data64[c][i]);
    else
        std::fill_n(dst, n, 0.0f);
}

void readInput(Plugin& pl, const clap_audio_buffer& in, uint32_t n) {
    if (in.channel_count == 0) {
        std::fill_n(pl.bufL.data(), n, 0.0f);
        std::fill_n(pl.bufR.data(), n, 0.0f);
        return;
    }
    readChannel(in, 0, pl.bufL.data(), n);
    readChannel(in, in.channel_count > 1 ? 1 : 0, pl.bufR.data(), n);
}

void writeOutputs(const Plugin& pl, const clap_audio_buffer& out, bool stereo, uint32_t n) {
    for (uint32_t c = 0; c < out.channel_count; ++c) {
        const float* src = c == 1 && stereo ? pl.bufR.data() : pl.bufL.data();
        if (out.data32 && out.data32[c])
            std::copy_n(src, n, out.data32[c]);
        else if (out.data64 && out.data64[c])
            for (uint32_t i = 0; i < n; ++i) out.data64[c][i] = src[i];
    }
}

// The second engine follows every target even while it is not heard, so
// that its core is built for the first one's circuit when the channels part.
void applyTarget(Plugin& pl) {
    for (int i = 0; i < N_PARAMS; ++i) pl.appliedParams[i] = pl.params[i].load();
    pl.lastTarget = pl.target();
    pl.engineL->setTarget(pl.lastTarget);
    pl.engineR->setTarget(pl.lastTarget);
}

// A change of the signal tap switches the whole power stage in or out: it
// is faded out with the old target, applied in silence and faded back in.
void startFadeOut(Plugin& pl) {
    pl.targetPending = true;
    pl.declick.startFadeOut(pl.sampleRate);
}

void takeParamChanges(Plugin& pl) {
    if (!pl.paramsChanged.exchange(false)) return;
    const bool tapChanged = pl.params[P_SIGNAL_TAP].load() != pl.appliedParams[P_SIGNAL_TAP];
    if (!pl.targetPending && !pl.declick.running() && pl.outGain >= 0.0 && pl.engineL->hasCore() && !pl.idle.load() &&
        tapChanged)
        startFadeOut(pl);
    else if (!pl.targetPending)
        applyTarget(pl);
    pl.outGainTarget = std::pow(10.0, pl.params[P_OUTPUT_LEVEL].load() / 20.0);
    pl.silentSamples = 0;
}

// A pause longer than a few blocks means the host stopped the transport:
// stale filter and valve state must not be heard when it resumes. Offline,
// a pause only means that something in the host's chain was slow.
void detectStall(Plugin& pl, uint32_t n) {
    if (pl.lastProcessEnd == 0 || pl.idle.load() || pl.engineL->offline) return;
    const double pause = double(nowNs() - pl.lastProcessEnd) * 1e-9;
    if (pause > std::max(3.0 * n / pl.sampleRate, 0.2)) pl.resetRequest.exchange(true);
}

void takeReset(Plugin& pl) {
    if (!pl.resetRequest.exchange(false)) return;
    if (pl.targetPending) applyTarget(pl);
    pl.targetPending = false;
    pl.declick.clear();
    pl.engineL->reset();
    pl.silentSamples = 0;
    pl.monoMode = true;
    pl.engineRStale = true;
    pl.idle.exchange(false);
}

// A state load stores its peak for the next block, so that a block still in
// flight cannot overwrite it with its own running peak.
void takeLoadedPeak(Plugin& pl) {
    if (!pl.peakLoadPending.exchange(false)) return;
    pl.inputPeak.exchange(pl.peakLoaded.load());
    pl.peakReset.exchange(false);
}

Run chooseEngines(Plugin& pl, bool stereo, uint32_t n) {
    Run run;
    run.stereo = stereo;
    if (!stereo) {
        pl.monoMode = true;
        pl.engineRStale = true;
    } else if (std::memcmp(pl.bufL.data(), pl.bufR.data(), n * sizeof(float)) == 0) {
        run.identical = true;
        run.both = !pl.monoMode;
    } else if (!pl.engineRStale || pl.engineR->mirror(*pl.engineL)) {
        // The second channel continues exactly where the first one is. While
        // either engine is between cores the copy waits, and the first
        // engine's output stands for both channels.
        pl.monoMode = false;
        pl.engineRStale = false;
        run.both = true;
    }
    if (!run.both) pl.engineR->keepUp();
    return run;
}

float inputPeakOf(const Plugin& pl, uint32_t n) {
    float p = 0.0f;
    for (uint32_t i = 0; i < n; ++i) p = std::max({p, std::fabs(pl.bufL[i]), std::fabs(pl.bufR[i])});
    return p;
}

void scaleSample(Plugin& pl, bool stereo, uint32_t i, double g) {
    pl.bufL[i] = float(pl.bufL[i] * g);
    if (stereo) pl.bufR[i] = float(pl.bufR[i] * g);
}

constexpr double PEAK_CEILING = 1000.0;

// Scales the input so that the loudest sample so far is the instrument's
// peak level (1.0); a quiet start is amplified by at most 100.
void autoReference(Plugin& pl, bool stereo, uint32_t n) {
    if (pl.params[P_INPUT_REF].load() >= 0.5) return;
    double peak = pl.peakReset.exchange(false) ? 0.0 : pl.inputPeak.load();
    const auto gainFor = [](double pk) { return pk < 0.01 ? 100.0 : 1.0 / pk; };
    double g = gainFor(peak);  // divides only when the peak rises
    for (uint32_t i = 0; i < n; ++i) {
        double m = std::fabs(double(pl.bufL[i]));
        if (stereo) m = std::fmax(m, std::fabs(double(pl.bufR[i])));
        // A sample beyond the clamp is as corrupt as a non-finite one: taking
        // it would latch the reference there and silence the amp for good.
        if (m > peak && m <= PEAK_CEILING) {
            peak = m;
            g = gainFor(peak);
        }
        scaleSample(pl, stereo, i, g);
    }
    pl.inputPeak.exchange(peak);
}

// The engines' cores run as tasks, on the host's threads where it has a pool.
void runBlock(Plugin& pl, const Run& run, uint32_t offset, uint32_t n) {
    float* l = pl.bufL.data() + offset;
    float* r = pl.bufR.data() + offset;
    pl.poolTasks.add(*pl.engineL, pl.engineL->begin(l, int(n)));
    if (run.both) pl.poolTasks.add(*pl.engineR, pl.engineR->begin(r, int(n)));
    pl.poolTasks.run(pl.hostPool, pl.host);
    pl.engineL->finish(l, int(n));
    if (run.both) pl.engineR->finish(r, int(n));
}

bool converged(const Plugin& pl, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!(std::fabs(pl.bufL[i] - pl.bufR[i]) <= 1e-7f)) return false;
    }
    return true;
}

// Runs the engines; returns the sample at which a pending target took
// effect, or -1.
int64_t runEngines(Plugin& pl, const Run& run, uint32_t n) {
    int64_t split = -1;
    if (pl.targetPending) {
        int64_t m = std::min<int64_t>(n, pl.declick.fadeOutLeft());
        if (m > 0)
            runBlock(pl, run, 0, uint32_t(m));
        else
            m = 0;
        if (m < int64_t(n)) {
            applyTarget(pl);
            pl.targetPending = false;
            runBlock(pl, run, uint32_t(m), n - uint32_t(m));
            split = m;
        }
    } else {
        runBlock(pl, run, 0, n);
    }
    if (run.both && run.identical && converged(pl, n)) {
        pl.monoMode = true;
        pl.engineRStale = true;
    }
    if (!run.both && run.stereo) std::copy_n(pl.bufL.data(), n, pl.bufR.data());
    return split;
}

void measureCpu(Plugin& pl, int64_t t0, uint32_t n) {
    const double ratio = double(nowNs() - t0) * 1e-9 / (n / pl.sampleRate);
    pl.cpuLoad.exchange(0.9 * pl.cpuLoad.load() + 0.1 * ratio);
}

void applyGain(Plugin& pl, bool stereo, uint32_t n, int64_t split) {
    const double k = 1.0 - std::exp(-1.0 / (pl.sampleRate * 0.02));
    if (pl.outGain < 0.0) pl.outGain = pl.outGainTarget;
    // Once the smoothing step no longer moves the gain and no declick fade
    // runs, every sample of the block has that same gain: no per-sample
    // recurrence to wait on.
    if (split < 0 && !pl.declick.running() && pl.outGain + (pl.outGainTarget - pl.outGain) * k == pl.outGain) {
        for (uint32_t i = 0; i < n; ++i) scaleSample(pl, stereo, i, pl.outGain);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        pl.outGain += (pl.outGainTarget - pl.outGain) * k;
        double g = 0.0;
        if (int64_t(i) == split)
            pl.declick.startFadeIn(pl.sampleRate);
        else
            g = pl.declick.gain(pl.outGain);
        scaleSample(pl, stereo, i, g);
    }
}

void updateMeters(Plugin& pl, uint32_t n) {
    pl.meterSamples += int32_t(n);
    if (pl.meterSamples < pl.sampleRate / 10.0) return;
    pl.meterSamples = 0;
    double m[5];
    pl.engineL->meters(m);
    for (int k = 0; k < 5; ++k) pl.stageMeters[k].exchange(m[k]);
}

void detectSilence(Plugin& pl, const Run& run, float inPeak, uint32_t n) {
    double q = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        q = std::max(q, std::fabs(double(pl.bufL[i])));
        if (run.stereo) q = std::max(q, std::fabs(double(pl.bufR[i])));
    }
    if (pl.engineL->switching() || (run.both && pl.engineR->switching()))
        pl.silentSamples = 0;
    else if (inPeak < 1e-6f && q < 1e-5)
        pl.silentSamples += n;
    else
        pl.silentSamples = 0;
    if (pl.silentSamples >= int64_t(2.0 * pl.sampleRate) && !pl.idle.load()) {
        pl.idle.exchange(true);
        pl.cpuLoad.exchange(0.0);
        for (auto& m : pl.stageMeters) m.exchange(0.0);
    }
}

void processBlock(Plugin& pl, const clap_process* pr) {
    const uint32_t n = pr->frames_count;
    const clap_audio_buffer& in = pr->audio_inputs[0];
    const clap_audio_buffer& out = pr->audio_outputs[0];
    if (pl.bufL.size() < n) {
        pl.bufL.assign(size_t(n) + 16, 0.0f);
        pl.bufR.assign(size_t(n) + 16, 0.0f);
    }
    const bool stereo = in.channel_count > 1 && out.channel_count > 1;
    pl.engineL->offline = pl.engineR->offline = pl.offline.load();
    takeParamChanges(pl);
    detectStall(pl, n);
    takeReset(pl);
    const int64_t t0 = nowNs();
    readInput(pl, in, n);
    const Run run = chooseEngines(pl, stereo, n);
    const float p = inputPeakOf(pl, n);
    if (pl.idle.load() && p >= 1e-6f) {
        pl.idle.exchange(false);
        pl.silentSamples = 0;
    }
    if (pl.idle.load()) {
        writeZeros(pr);
        return;
    }
    autoReference(pl, stereo, n);
    const int64_t split = runEngines(pl, run, n);
    measureCpu(pl, t0, n);
    applyGain(pl, stereo, n, split);
    writeOutputs(pl, out, stereo, n);
    updateMeters(pl, n);
    detectSilence(pl, run, p, n);
}

}  // namespace

clap_process_status pl_process(const clap_plugin* p, const clap_process* pr) {
    if (!pr) return CLAP_PROCESS_CONTINUE;
    dk::ScopedFlushDenormals ftz;
    Plugin& pl = self(p);
    try {
        apply_events(pl, pr->in_events);
        emit_gui(pl, pr->out_events);
        takeLoadedPeak(pl);
        if (!pl.engineL || !hasBuffers(pr))
            writeZeros(pr);
        else if (pr->frames_count > 0)
            processBlock(pl, pr);
    } catch (...) {
        // Out of memory while growing a buffer, seeding the second engine or
        // recompiling a reset core: this block is silent, the next one tries
        // again.
        writeZeros(pr);
    }
    pl.lastProcessEnd = nowNs();
    return CLAP_PROCESS_CONTINUE;
}
