#include "engine/core_builder.h"

#include <algorithm>
#include <cmath>

#include "dk/denormals.h"
#include "engine/core_factory.h"

namespace vex {

CoreBuilder::CoreBuilder(double rate, int32_t alignDelay, size_t historySize)
    : rate_(rate), alignDelay_(alignDelay), catchUpLimit_(4 * int64_t(historySize)) {
    requests_.prepare([historySize](Request& r) { r.input.assign(historySize, 0.0f); });
    thread_ = std::thread([this] { run(); });
}

CoreBuilder::~CoreBuilder() {
    stop_.exchange(true);
    wake_.release();
    thread_.join();
    freeRetired();
    delete ready_.exchange(nullptr);
}

void CoreBuilder::request(const Target& t, uint32_t ticket, const std::vector<float>& ring, int32_t write,
                          int32_t fill, int64_t start, bool offline) {
    Request& r = requests_.back();
    r.target = t;
    r.ticket = ticket;
    r.start = start;
    r.offline = offline;
    r.at = Clock::now();
    const int32_t size = int32_t(ring.size());
    r.fill = std::min({fill, size, int32_t(r.input.size())});
    int32_t from = (write - r.fill + size) % size;
    for (int32_t i = 0; i < r.fill; ++i) {
        r.input[size_t(i)] = ring[size_t(from)];
        if (++from == size) from = 0;
    }
    asked_.fetch_add(1);
    requests_.publish();
    posted_.fetch_add(1);
    wake_.release();
}

void CoreBuilder::feed(int64_t first, const float* x, int n) {
    for (int i = 0; i < n; ++i)
        if (!live_.push({first + i, std::isfinite(x[i]) ? x[i] : 0.0f})) return;
}

CoreBase* CoreBuilder::take() { return ready_.exchange(nullptr); }

void CoreBuilder::retire(CoreBase* core) {
    if (!core) return;
    if (!retired_.push(core)) {
        delete core;
        return;
    }
    posted_.fetch_add(1);
    wake_.release();
}

void CoreBuilder::waitIdle() {
    std::unique_lock<std::mutex> lock(idleMutex_);
    idle_.wait(lock, [this] { return handled_ >= posted_.load(); });
}

bool CoreBuilder::freeRetired() {
    bool any = false;
    CoreBase* core = nullptr;
    while (retired_.pop(core)) {
        delete core;
        any = true;
    }
    return any;
}

// A core published over one the audio thread has not taken is the older
// answer: the audio thread would discard it anyway.
void CoreBuilder::publish(CoreBase* core) { delete ready_.exchange(core); }

// The core for a request, warmed up on the input it came with; null when
// memory runs out (the audio thread keeps its core and asks again with its
// next switch).
CoreBase* CoreBuilder::build(const Request& r) {
    dropBefore(r.start);
    CoreBase* core = nullptr;
    try {
        if (r.offline) settlePowerAmp(r.target, rate_);
        core = buildCore(r.target, rate_, alignDelay_);
    } catch (...) {
        return nullptr;
    }
    core->ticket = r.ticket;
    core->liveFrom = r.start;
    const Clock::time_point warming = Clock::now();
    for (int32_t i = 0; i < r.fill; ++i) sampleThrough(*core, r.input[size_t(i)]);
    const Clock::time_point warm = Clock::now();
    // The input's pace against the core's: the samples that came in while
    // it was built per second, and those the warm-up ran per second.
    const double came = double(live_.size()) + (hasCarry_ ? 1.0 : 0.0);
    const double arrived = came / std::max(1e-9, Seconds(warm - r.at).count());
    const double runs = double(r.fill) / std::max(1e-9, Seconds(warm - warming).count());
    catchUpMost_ = arrived < runs ? std::min(catchUpLimit_, 3 * int64_t(came) + 1) : 0;
    return core;
}

// Passes over the live samples fed for older requests (and not run, or
// left when their core was taken); the first newer one is kept.
void CoreBuilder::dropBefore(int64_t start) {
    if (hasCarry_ && carry_.index >= start) return;
    hasCarry_ = false;
    LiveSample s;
    while (live_.pop(s)) {
        if (s.index >= start) {
            carry_ = s;
            hasCarry_ = true;
            return;
        }
    }
}

// One live sample into the core if it is the next one the core needs;
// earlier ones (fed for an older request) are passed over. False at a gap.
bool CoreBuilder::feedOne(CoreBase& core, const LiveSample& s) {
    if (s.index < core.liveFrom) return true;
    if (s.index > core.liveFrom) return false;
    sampleThrough(core, s.x);
    ++core.liveFrom;
    return true;
}

// Runs the core on the live input until the ring is empty (or a gap, or
// the limit); false when a newer request has come meanwhile (the core is
// outdated). A sample popped after that request may belong to it: it is
// kept for the next catch-up. The chase pays where the core runs faster
// than the input comes in (a host playing in real time); it takes at most
// three times the backlog the build left. Where the calls come faster than
// the worker runs, the engine replays the backlog instead, as without a
// catch-up.
bool CoreBuilder::catchUp(CoreBase& core, uint32_t asked) {
    if (catchUpMost_ == 0) return true;
    if (hasCarry_) {
        hasCarry_ = false;
        if (!feedOne(core, carry_)) return true;
    }
    LiveSample s;
    for (int64_t n = 0; n < catchUpMost_ && live_.pop(s); ++n) {
        if (asked_.load() != asked) {
            carry_ = s;
            hasCarry_ = true;
            return false;
        }
        if (!feedOne(core, s)) return true;
    }
    return true;
}

void CoreBuilder::run() {
    dk::ScopedFlushDenormals ftz;
    for (;;) {
        wake_.acquire();
        if (stop_.load()) return;
        uint64_t seen = posted_.load();
        freeRetired();
        if (requests_.fetch()) {
            // Read after the fetch: it counts the request fetched at least.
            const uint32_t asked = asked_.load();
            CoreBase* core = build(requests_.front());
            if (core && catchUp(*core, asked))
                publish(core);
            else
                delete core;
        }
        {
            std::lock_guard<std::mutex> lock(idleMutex_);
            if (seen > handled_) handled_ = seen;
        }
        idle_.notify_all();
    }
}

}  // namespace vex
