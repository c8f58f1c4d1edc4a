#include "core/nl_core.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "preamp/dot.h"
#include "core/oversampling.h"
#include "core/reverb_setup.h"
#include "core/setting_glide.h"

namespace vex {

namespace {

constexpr int kGlidePeriod = 256;   // samples between glide steps
constexpr int kCacheLimit = 32;
constexpr int kBlendStride = 32;    // solver steps per blend stage
constexpr int kBranchTaps = 32;     // taps per polyphase branch

bool sameTubes(const Setting& a, const Setting& b) {
    return a.tube[0] == b.tube[0] && a.tube[1] == b.tube[1] && a.tube[2] == b.tube[2];
}

bool finiteSnapshot(const Snapshot& s) {
    bool ok = std::isfinite(s.dcOut);
    for (double v : s.vk) ok = ok && std::isfinite(v);
    for (double v : s.biasDC) ok = ok && std::isfinite(v);
    for (const auto& x : s.x)
        for (double v : x) ok = ok && std::isfinite(v);
    for (const SecState& st : s.states) {
        for (double v : st.z) ok = ok && std::isfinite(v);
    }
    return ok;
}

}  // namespace

std::map<std::string, Snapshot>& NlCore::cache() {
    static std::map<std::string, Snapshot> entries;
    return entries;
}

std::mutex& NlCore::cacheMutex() {
    static std::mutex m;
    return m;
}

std::string NlCore::cacheKey(const Parts& p, double fs, int os, const int* tube) {
    std::string key(reinterpret_cast<const char*>(&p), sizeof(Parts));
    char buf[64];
    // to_chars is locale-independent: "%f" with the C decimal point.
    const auto res = std::to_chars(buf, buf + sizeof buf, fs, std::chars_format::fixed, 6);
    key.append(buf, res.ptr);
    key += '|';
    key += std::to_string(os);
    key += '|';
    for (int i = 0; i < 3; ++i) key += std::to_string(tube[i]);
    return key;
}

NlCore::NlCore(double rate, const Target& t) : fs(rate), os(t.os) {
    amp.os = os;
    amp.rate = os * fs;
    amp.tol = 1e-9;
    ecoMode = t.eco && os == 2;
    padk.rate = powerAmpRate(t, fs);
    padk.baseRate = fs;
    if (os > 1) {
        nTaps = 32 * os - 1;
        fir = designResampler(os);
        poly = polyphase(fir, os);
        ringIn.assign(64, 0.0);
        ringOut.assign(2 * size_t(nTaps), 0.0);
    }
}

double NlCore::powerAmpRate(const Target& t, double fs) {
    const bool eco = t.eco && t.os == 2;
    return t.os * fs / (eco ? 2 : 1);
}

CoreBase* NlCore::clone() const { return new NlCore(*this); }

void NlCore::assign(const CoreBase& other) { *this = static_cast<const NlCore&>(other); }

void NlCore::setTarget(const Target& t) {
    level = t.instLevel;
    tap = t.tapAmp;
    amp.lowIn = t.setting.lowIn > 0.5;
    if (built && sameParts(t.parts, parts) && sameTubes(t.setting, work)) {
        req = t.setting;
    } else {
        parts = t.parts;
        work = req = t.setting;
        built = true;
        adoptCircuit();
    }
    if (tap) padk.setTarget(t.parts, t.setting.presence, t.mismatch);
    setupReverb(reverb, reverbReady, padk.rate, t);
}

// The operating point of new circuit values or valves: from the cache when
// known, else solved and cached (never a non-finite one).
void NlCore::adoptCircuit() {
    const std::string key = cacheKey(parts, fs, os, work.tube);
    std::lock_guard<std::mutex> lock(cacheMutex());
    auto& entries = cache();
    auto it = entries.find(key);
    if (it == entries.end()) {
        amp.init(parts, work);
        Snapshot snap = amp.snapshot();
        if (finiteSnapshot(snap)) {
            if (int(entries.size()) >= kCacheLimit) entries.clear();
            entries.emplace(key, std::move(snap));
        }
    } else {
        amp.initFrom(parts, work, it->second);
    }
    paSum = 0;
    paCount = 0;
    paOut = 0;
    rest = amp.snapshot();
}

void NlCore::tick() {
    if (++tickCount < kGlidePeriod) return;
    tickCount = 0;
    bool changed = glideSettings(work, req, glideFactor(fs));
    if (work.ch1 != req.ch1) {
        work.ch1 = req.ch1;
        changed = true;
    }
    if (changed) amp.retarget(parts, work);
}

// One blend stage every 32 solver steps while a retarget is blending.
void NlCore::blendStep() {
    if (!amp.blending) return;
    if ((amp.blendCount++ & (kBlendStride - 1)) == kBlendStride - 1) amp.blendNow();
}

double NlCore::step(double x) {
    if (tap) {
        if (++padk.glideCount >= kGlidePeriod) {
            padk.glideCount = 0;
            padk.glide();
        }
    } else if (amp.supply[0] != UB[0] || amp.supply[3] != UB[3]) {
        std::copy(UB, UB + 4, amp.supply);
    }
    const double e = x * level;
    const double r = os == 1 ? base(e) : stepOversampled(e);
    std::copy(amp.drive, amp.drive + 5, drive);
    return tap ? r : r / 20;
}

double NlCore::base(double e) {
    blendStep();
    const double y = amp.sample(e);
    return tap ? paSub(y, 1) : y;
}

// Interpolate by the polyphase branches, run the preamp (and the power
// amplifier, at the base rate with eco) per phase, and decimate after phase
// os - 2 + d so that every factor has the same latency.
double NlCore::stepOversampled(double e) {
    if (--posIn < 0) posIn = kBranchTaps - 1;
    ringIn[posIn] = ringIn[posIn + kBranchTaps] = e;
    const int d = (ecoMode && tap && os == 2) ? 1 : 0;
    // All branches read the same 32 inputs: two at a time, with a
    // compile-time length.
    const std::integral_constant<int, kBranchTaps> taps;
    double u[4];  // os is 2 or 4
    matVec(poly.data(), taps, os, ringIn.data() + posIn, taps, u);
    double r = 0;
    for (int k = 0; k < os; ++k) {
        blendStep();
        double y = amp.sample(os * u[k]);
        if (tap) y = paSub(y, 1 + d);
        if (--posOut < 0) posOut = nTaps - 1;
        ringOut[posOut] = ringOut[posOut + nTaps] = y;
        if (k == os - 2 + d) r = dot(fir.data(), ringOut.data() + posOut, nTaps);
    }
    return r;
}

void NlCore::reset() {
    amp.restore(parts, work, rest);
    paSum = 0;
    paCount = 0;
    std::fill(ringIn.begin(), ringIn.end(), 0.0);
    std::fill(ringOut.begin(), ringOut.end(), 0.0);
    if (padk.ready) padk.restart();
}

}  // namespace vex
