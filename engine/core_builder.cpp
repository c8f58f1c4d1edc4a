#include "engine/core_builder.h"

#include <algorithm>

#include "dk/denormals.h"
#include "engine/core_factory.h"

namespace vex {

CoreBuilder::CoreBuilder(double rate, int32_t alignDelay, size_t historySize)
    : rate_(rate), alignDelay_(alignDelay) {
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
                          int32_t fill) {
    Request& r = requests_.back();
    r.target = t;
    r.ticket = ticket;
    const int32_t size = int32_t(ring.size());
    r.fill = std::min({fill, size, int32_t(r.input.size())});
    int32_t from = (write - r.fill + size) % size;
    for (int32_t i = 0; i < r.fill; ++i) {
        r.input[size_t(i)] = ring[size_t(from)];
        if (++from == size) from = 0;
    }
    requests_.publish();
    posted_.fetch_add(1);
    wake_.release();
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

void CoreBuilder::run() {
    dk::ScopedFlushDenormals ftz;
    for (;;) {
        wake_.acquire();
        if (stop_.load()) return;
        uint64_t seen = posted_.load();
        freeRetired();
        if (requests_.fetch()) {
            const Request& r = requests_.front();
            CoreBase* core = nullptr;
            try {
                core = buildCore(r.target, rate_, alignDelay_);
                core->ticket = r.ticket;
                for (int32_t i = 0; i < r.fill; ++i) sampleThrough(*core, r.input[size_t(i)]);
            } catch (...) {
                // Out of memory: the audio thread keeps its core and asks
                // again with its next switch.
                delete core;
                core = nullptr;
            }
            if (core) publish(core);
        }
        {
            std::lock_guard<std::mutex> lock(idleMutex_);
            if (seen > handled_) handled_ = seen;
        }
        idle_.notify_all();
    }
}

}  // namespace vex
