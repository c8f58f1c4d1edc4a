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
// replays it into the new core, so that the audio thread only has to replay
// what arrived while the core was being built.
#include <atomic>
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
    // samples of the input ring (write: the ring's next write position); the
    // core comes back tagged with the ticket.
    void request(const Target& t, uint32_t ticket, const std::vector<float>& ring, int32_t write, int32_t fill);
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
    };

    void run();
    bool freeRetired();
    void publish(CoreBase* core);

    double rate_;
    int32_t alignDelay_;
    LatestSlot<Request> requests_;
    std::atomic<CoreBase*> ready_{nullptr};
    SpscRing<CoreBase*, 64> retired_;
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
