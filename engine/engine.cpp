#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/lin_core.h"
#include "core/nl_core.h"
#include "engine/core_factory.h"

namespace vex {

namespace {

// The channel a target asks for: 1 for "Preamp 1", else 2.
int channelOf(const Target& t) { return t.setting.ch1 > 0.5 ? 1 : 2; }

bool sameTubes(const Setting& a, const Setting& b) {
    return a.tube[0] == b.tube[0] && a.tube[1] == b.tube[1] && a.tube[2] == b.tube[2];
}

// What a core was built for and cannot change on the audio thread: circuit
// values and valves (the preamp's operating point, or the linear core's
// small-signal model, is solved for them) and whether the spring tank feeds
// its back-EMF into the drive coil (the reverb circuit's topology).
template <class C>
bool builtFor(const C& core, const Target& t) {
    return core.reverb.linear == t.reverbLinear && sameParts(core.parts, t.parts) && sameTubes(core.work, t.setting);
}

bool sameCircuit(const CoreBase& core, const Target& t) {
    return core.isNl() ? builtFor(static_cast<const NlCore&>(core), t) : builtFor(static_cast<const LinCore&>(core), t);
}

std::string kindText(bool nl, int os, bool eco, bool low) {
    std::string k = nl ? "nl" + std::to_string(os) + (os == 2 && eco ? "e" : "") : "lin";
    return k + (low ? "|low" : "|high");
}

// The target as the core heard during a switch may take it: with its own
// input jack and channel, so that a jack or channel change meant for the
// incoming core never silences or re-voices the outgoing one.
Target keepingJackAndChannel(const Target& t, const CoreBase& core) {
    Target own = t;
    own.setting.lowIn = core.lowOf() ? 1.0 : 0.0;
    own.setting.ch1 = core.chOf() == 1 ? 1.0 : 0.0;
    return own;
}

// 150 ms of input; never empty, so that the ring arithmetic needs no special
// case (the plug-in refuses rates that small anyway).
size_t historySize(double rate) {
    const double len = std::round(0.15 * rate);
    return len >= 1.0 && len < 1e9 ? size_t(len) : 1;
}

// Divisors (volts) that stand in for the grid bias of the five watched
// stages of the linear core, whose drive is per volt of input.
constexpr double LIN_METER_SCALE[5] = {1.6, 1.7, 3.1, 1.0, 1.0};

}  // namespace

Engine::Engine(double rate)
    : rate(rate),
      history(historySize(rate), 0.0f),
      box(speakerBox(rate)),
      coil(speakerCoil(rate)),
      cone(speakerCone(rate)) {}

Engine::Engine(const Engine& o) : Engine(o.rate) { seedFrom(o); }

Engine::~Engine() = default;

void Engine::startBuilder() { builder = std::make_unique<CoreBuilder>(rate, alignDelay, history.size()); }

void Engine::awaitBuilder() {
    if (builder) builder->waitIdle();
}

void Engine::seedFrom(const Engine& o) {
    retire(cur.release());
    retire(next.release());
    cur.reset(o.cur ? o.cur->clone() : nullptr);
    next.reset(o.next ? o.next->clone() : nullptr);
    copyPlayState(o);
    // The core the other engine waits for is asked of this engine's builder.
    awaiting = false;
    if (o.awaiting) {
        if (builder)
            requestCore(o.wanted);
        else
            beginWarmUp(make(o.wanted), histFill);
    }
}

// Everything but the cores and the requests; the history of an engine at
// the same rate is copied into the storage it has.
void Engine::copyPlayState(const Engine& o) {
    xfade = o.xfade;
    history.assign(o.history.begin(), o.history.end());
    histWrite = o.histWrite;
    histFill = o.histFill;
    histRead = o.histRead;
    histTotal = o.histTotal;
    pending = o.pending;
    warmed = o.warmed;
    warming = o.warming;
    target = o.target;
    haveTarget = o.haveTarget;
    box = o.box;
    coil = o.coil;
    cone = o.cone;
    speakerOn = o.speakerOn;
    speakerMix = o.speakerMix;
    alignDelay = o.alignDelay;
}

void Engine::keepUp() {
    if (next) completeSwitch();
    if (!builder) return;
    awaitRequest();
    if (CoreBase* core = takeBuilt()) {
        retire(cur.release());
        cur.reset(core);
    }
}

bool Engine::mirror(const Engine& o) {
    if (!o.cur || o.next || o.awaiting || !cur || next || awaiting) return false;
    if (cur->isNl() != o.cur->isNl() || !coreFits(*cur, o.target)) return false;
    cur->assign(*o.cur);
    copyPlayState(o);
    return true;
}

std::string Engine::kindOfCore(const CoreBase* core) {
    return kindText(core->isNl() != 0, core->osOf(), core->ecoOf() != 0, core->lowOf());
}

std::string Engine::kindOfTarget(const Target& t) {
    return kindText(t.distortion, t.os, t.eco, t.setting.lowIn > 0.5);
}

CoreBase* Engine::make(const Target& t) const { return buildCore(t, rate, alignDelay); }

// A core takes a target in place when kind, channel and the circuit it was
// built for match (anything else would solve or compile on this thread).
bool Engine::coreFits(const CoreBase& core, const Target& t) {
    return kindOfCore(&core) == kindOfTarget(t) && core.chOf() == channelOf(t) && sameCircuit(core, t);
}

// The same test against the target a requested core is being built for.
bool Engine::requestFits(const Target& w, const Target& t) {
    if (kindOfTarget(w) != kindOfTarget(t) || channelOf(w) != channelOf(t)) return false;
    return w.reverbLinear == t.reverbLinear && sameParts(w.parts, t.parts) && sameTubes(w.setting, t.setting);
}

// The core heard during a switch follows knob changes as long as it can
// do so without a new operating point.
void Engine::retargetInPlace(CoreBase& core, const Target& t) {
    const Target own = keepingJackAndChannel(t, core);
    if (sameCircuit(core, own)) core.setTarget(own);
}

void Engine::setTarget(const Target& t) {
    target = t;
    haveTarget = true;
    speakerOn = t.speaker;
    if (awaiting) {
        if (!requestFits(wanted, t)) {
            if (cur && coreFits(*cur, t)) {
                // Back to what is heard: the answer to the request will be
                // discarded when it arrives (its ticket is stale).
                awaiting = false;
                ++ticket;
                cur->setTarget(t);
                return;
            }
            requestCore(t);
        }
        if (cur) retargetInPlace(*cur, t);
        return;
    }
    if (!cur) {
        if (builder) {
            requestCore(t);
            return;
        }
        cur.reset(make(t));
        speakerMix = speakerOn ? 1.0 : 0.0;
        return;
    }
    if (next) {
        if (coreFits(*next, t)) {
            next->setTarget(t);
            retargetInPlace(*cur, t);
            return;
        }
        if (warming) {
            retire(next.release());
            warming = false;
        } else {
            completeSwitch();
        }
    }
    if (coreFits(*cur, t)) {
        cur->setTarget(t);
        return;
    }
    startSwitch(t);
}

void Engine::startSwitch(const Target& t) {
    if (builder)
        requestCore(t);
    else
        beginWarmUp(make(t), histFill);
}

void Engine::requestCore(const Target& t) {
    wanted = t;
    awaiting = true;
    builder->request(t, ++ticket, history, histWrite, histFill, histTotal, offline);
}

// Offline: waits until the worker has answered the request (rendering
// offline, the host waits for the block anyway).
void Engine::awaitRequest() {
    if (offline && awaiting) builder->waitIdle();
}

// The core the worker built for the request still wanted, brought up to
// the knob changes that arrived meanwhile; null when none has arrived.
CoreBase* Engine::takeBuilt() {
    CoreBase* core = builder->take();
    if (!core) return nullptr;
    if (!awaiting || core->ticket != ticket) {
        retire(core);
        return nullptr;
    }
    awaiting = false;
    if (std::memcmp(&wanted, &target, sizeof(Target)) != 0) core->setTarget(target);
    return core;
}

// At a block start: a requested core that has arrived starts its warm-up
// (or, with no core playing, is heard at once).
void Engine::adoptBuilt() {
    CoreBase* core = takeBuilt();
    if (!core) return;
    if (cur) {
        // The worker replayed the history up to the request and caught up
        // on the live input after it; the rest is what arrived since.
        beginWarmUp(core, int32_t(std::min<int64_t>(histTotal - core->liveFrom, histFill)));
        // Offline the rest is replayed at once (nothing, unless the render
        // mode changed while a request was out): the cross-fade starts with
        // this block.
        if (offline) replayBacklog();
        return;
    }
    cur.reset(core);
    speakerMix = speakerOn ? 1.0 : 0.0;
}

// The new core first replays the newest `replay` samples of the history it
// missed; the cross-fade starts once it is in step with the live input.
void Engine::beginWarmUp(CoreBase* core, int32_t replay) {
    next.reset(core);
    warming = true;
    warmed = 0;
    xfade = 0.0;
    const int32_t size = int32_t(history.size());
    pending = std::min(replay, size);
    histRead = (histWrite - pending + size) % size;
}

void Engine::retire(CoreBase* core) {
    if (builder)
        builder->retire(core);
    else
        delete core;
}

void Engine::completeSwitch() {
    retire(cur.release());
    cur = std::move(next);
    warming = false;
    xfade = 0.0;
}

// A core that has not run since it was built or last reset is at its
// operating point already (the host's start right after activation): it is
// left alone, which also keeps that first block free of the reset's work.
void Engine::reset() {
    if (next) completeSwitch();
    if (cur && histFill > 0) {
        if (cur->isNl())
            static_cast<NlCore&>(*cur).reset();
        else
            static_cast<LinCore&>(*cur).reset();
        std::fill(cur->delay.begin(), cur->delay.end(), 0.0);
        cur->delayPos = 0;
    }
    clearSpeaker();
    std::fill(history.begin(), history.end(), 0.0f);
    histWrite = 0;
    histFill = 0;
}

void Engine::clearSpeaker() {
    box.clear();
    coil.clear();
    cone.clear();
    speakerMix = speakerOn ? 1.0 : 0.0;
}

// Each value is the largest grid-cathode swing of a stage since the last
// read, relative to that stage's grid bias.
void Engine::meters(double out[5]) {
    CoreBase* core = next ? next.get() : cur.get();
    for (int k = 0; k < 5; ++k) out[k] = 0.0;
    if (!core) return;
    if (core->isNl()) {
        Amp& amp = static_cast<NlCore&>(*core).amp;
        for (int k = 0; k < 5; ++k) {
            out[k] = amp.drive[k] / std::max(std::fabs(amp.biasDC[k]), 1e-9);
            amp.drive[k] = 0.0;
        }
    } else {
        LinCore& lin = static_cast<LinCore&>(*core);
        for (int k = 0; k < 5; ++k) {
            out[k] = lin.drive[k] * lin.level / LIN_METER_SCALE[k];
            lin.drive[k] = 0.0;
        }
    }
}

}  // namespace vex
