#pragma once
// Builds an engine's new cores on a worker thread, so that the audio thread
// never compiles a circuit, solves an operating point, allocates, frees or
// waits on a cache lock.
//
// Hand-over, all without locks:
//  - requests: the audio thread writes the newest target into a triple
//    buffer (LatestSlot); a target that changes again while a build runs
//    supersedes the waiting one, so at most one build is queued;
//  - finished cores: the worker exchanges the core into an atomic pointer
//    slot; the audio thread takes it with one exchange at a block boundary.
//    A finished core nobody took yet is freed by the worker when the next
//    one is published;
//  - retired cores: the audio thread pushes cores it lets go of into a
//    ring, the worker frees them.
// The worker sleeps on a semaphore that the audio thread releases.
//
// A request carries the engine's recent input (up to 150 ms): the worker
// replays it into the new core. While the core is built the audio thread
// also feeds the live input into a lock-free ring. Where the worker's warm-up
// ran faster than that input came in (a host playing in real time), it runs
// the core on the ring until it is empty, and the audio thread only replays
// the few samples that arrive between that moment and the block that takes
// the core; otherwise (calls coming faster than real time) the audio thread
// replays them all. An engine rendering offline waits for the core before
// any input follows the request, so nothing is fed or caught up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "circuit/target.h"
#include "core/core.h"
#include "engine/latest_slot.h"
#include "engine/spsc_ring.h"

namespace vex {

class CoreBuilder {
public:
    // Starts the worker; cores are built for the host rate with the engine's
    // alignment delay. historySize: the engine's input ring.
    CoreBuilder(double rate, int32_t alignDelay, size_t historySize);
    // Stops and joins the worker, then frees every core still in a slot.
    ~CoreBuilder();
    CoreBuilder(const CoreBuilder&) = delete;
    CoreBuilder& operator=(const CoreBuilder&) = delete;

    // Audio thread: asks for a core for t, warmed up on the fill newest
    // samples of the input ring (write: the ring's next write position),
    // the newest of which is the engine's input sample start - 1; the core
    // comes back tagged with the ticket. offline: the power amplifier's
    // operating point is settled first (settlePowerAmp), so the core does
    // not depend on what the activation's workers have settled so far.
    void request(const Target& t, uint32_t ticket, const std::vector<float>& ring, int32_t write, int32_t fill,
                 int64_t start, bool offline);
    // Audio thread: the engine's input samples first, first + 1, ... that
    // arrived while a requested core is awaited. A full ring drops them: the
    // core then stops short and the engine replays more.
    void feed(int64_t first, const float* x, int n);
    // Audio thread: the newest finished core, or null.
    CoreBase* take();
    // Audio thread: hands a core over to be freed on the worker. Only when
    // the ring is full (the worker starved for dozens of hand-overs) is it
    // freed here.
    void retire(CoreBase* core);

    // Any thread but the audio thread (tests, tools): blocks until the
    // worker has answered every request and freed every retired core.
    void waitIdle();

private:
    struct Request {
        Target target;
        uint32_t ticket = 0;
        std::vector<float> input;  // oldest first, sized once
        int32_t fill = 0;
        int64_t start = 0;         // engine index of the first sample after input
        bool offline = false;      // settle the power amplifier's point first
        std::chrono::steady_clock::time_point at;  // when it was asked for
    };
    struct LiveSample {
        int64_t index;
        float x;
    };

    void run();
    bool freeRetired();
    void publish(CoreBase* core);
    CoreBase* build(const Request& r);
    bool catchUp(CoreBase& core, uint32_t asked);
    void dropBefore(int64_t start);
    bool feedOne(CoreBase& core, const LiveSample& s);

    double rate_;
    int32_t alignDelay_;
    LatestSlot<Request> requests_;
    std::atomic<CoreBase*> ready_{nullptr};
    SpscRing<CoreBase*, 64> retired_;
    // Live input; about 1.4 s at 48 kHz, 0.34 s at 192 kHz (longer builds
    // leave a gap: the engine replays what its history still holds).
    SpscRing<LiveSample, 65536> live_;
    std::atomic<uint32_t> asked_{0};  // requests made, so that a catch-up can see it is outdated
    LiveSample carry_{};              // worker: popped by an outdated catch-up, for the next one
    bool hasCarry_ = false;
    int64_t catchUpLimit_;            // worker: most samples one catch-up runs
    int64_t catchUpMost_ = 0;         // worker: the samples the present catch-up may run (0: none)
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;
    std::counting_semaphore<> wake_{0};
    std::atomic<bool> stop_{false};
    // Requests and retirements posted / handled, for waitIdle.
    std::atomic<uint64_t> posted_{0};
    uint64_t handled_ = 0;  // guarded by idleMutex_
    std::mutex idleMutex_;
    std::condition_variable idle_;
    std::thread thread_;
};

}  // namespace vex
