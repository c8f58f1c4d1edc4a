#include "engine/engine.h"

#include <algorithm>
#include <cmath>

#include "core/lin_core.h"
#include "core/nl_core.h"
#include "valves/tube.h"

namespace vex {

namespace {

// The channel a target asks for: 1 for "Preamp 1", else 2.
int channelOf(const Target& t) { return t.setting.ch1 > 0.5 ? 1 : 2; }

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

Engine::Engine(const Engine& o)
    : rate(o.rate),
      cur(o.cur ? o.cur->clone() : nullptr),
      next(o.next ? o.next->clone() : nullptr),
      xfade(o.xfade),
      history(o.history),
      histWrite(o.histWrite),
      histFill(o.histFill),
      histRead(o.histRead),
      pending(o.pending),
      warmed(o.warmed),
      warming(o.warming),
      target(o.target),
      haveTarget(o.haveTarget),
      box(o.box),
      coil(o.coil),
      cone(o.cone),
      speakerOn(o.speakerOn),
      speakerMix(o.speakerMix),
      alignDelay(o.alignDelay) {}

Engine::~Engine() = default;

std::string Engine::kindOfCore(const CoreBase* core) {
    return kindText(core->isNl() != 0, core->osOf(), core->ecoOf() != 0, core->lowOf());
}

std::string Engine::kindOfTarget(const Target& t) {
    return kindText(t.distortion, t.os, t.eco, t.setting.lowIn > 0.5);
}

CoreBase* Engine::make(const Target& t) const {
    CoreBase* core = nullptr;
    if (t.distortion) {
        buildValveBank();
        core = new NlCore(rate, t);
    } else {
        core = new LinCore(rate);
    }
    core->setTarget(t);
    // The resampling filters of an oversampled core delay it by 31 samples
    // already; every other core gets that delay from the engine.
    const bool filtered = core->isNl() && core->osOf() > 1;
    core->delay.assign(filtered ? 0 : size_t(std::max(0, alignDelay)), 0.0);
    core->delayPos = 0;
    return core;
}

void Engine::setTarget(const Target& t) {
    const bool rebuild = haveTarget && t.distortion && target.distortion &&
                         (!sameParts(t.parts, target.parts) || t.setting.tube[0] != target.setting.tube[0] ||
                          t.setting.tube[1] != target.setting.tube[1] || t.setting.tube[2] != target.setting.tube[2]);
    target = t;
    haveTarget = true;
    speakerOn = t.speaker;
    const std::string need = kindOfTarget(t);
    if (!cur) {
        cur.reset(make(t));
        speakerMix = speakerOn ? 1.0 : 0.0;
        return;
    }
    bool chg = (next ? next : cur)->chOf() != channelOf(t);
    if (next) {
        const bool keep = kindOfCore(next.get()) == need && !chg && !rebuild;
        if (keep) {
            cur->setTarget(keepingJackAndChannel(t, *cur));
            next->setTarget(t);
            return;
        }
        if (warming) {
            next.reset();
            warming = false;
            chg = cur->chOf() != channelOf(t);
        } else {
            completeSwitch();
        }
    }
    if (kindOfCore(cur.get()) == need && !rebuild && !chg) {
        cur->setTarget(t);
        return;
    }
    startSwitch(t);
}

// The new core first replays the history it missed; the cross-fade starts
// once it is in step with the live input.
void Engine::startSwitch(const Target& t) {
    next.reset(make(t));
    warming = true;
    warmed = 0;
    xfade = 0.0;
    const int32_t size = int32_t(history.size());
    pending = std::min(histFill, size);
    histRead = (histWrite - pending + size) % size;
}

void Engine::completeSwitch() {
    cur = std::move(next);
    warming = false;
    xfade = 0.0;
}

void Engine::reset() {
    if (next) completeSwitch();
    if (cur) {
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
