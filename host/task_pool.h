#pragma once
// A fixed pool of worker threads for the host's "clap.thread-pool": one call
// runs a batch of tasks on the workers and on the calling thread and returns
// when every task is done. Idle workers sleep on a semaphore; the caller
// waits for the batch on an atomic (a futex), so nothing spins between calls.
#include <atomic>
#include <cstdint>
#include <semaphore>
#include <thread>
#include <vector>

namespace vexhost {

class TaskPool {
public:
    using Task = void (*)(void* context, uint32_t index);
    // A per-thread count (the tests' allocation counter) read before and
    // after every task, so that what the tasks did on the workers is known.
    using ThreadCounter = uint64_t (*)();

    explicit TaskPool(int workers, ThreadCounter counter = nullptr);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs task(context, k) once for every k below count; the calling thread
    // takes tasks too. Not reentrant: one batch at a time.
    void run(uint32_t count, Task task, void* context);
    int workers() const { return int(threads_.size()); }
    // The counter's increase over every task run so far, on any thread.
    uint64_t counted() const { return counted_.load(); }

private:
    void work();
    void claimTasks();

    ThreadCounter counter_;
    Task task_ = nullptr;
    void* context_ = nullptr;
    uint32_t count_ = 0;
    std::atomic<uint32_t> next_{0};
    // Workers woken for the batch that have not finished with it yet; the
    // batch ends when it is 0, so no worker is still inside when the next
    // one is set up.
    std::atomic<uint32_t> active_{0};
    std::atomic<uint64_t> counted_{0};
    std::atomic<bool> stop_{false};
    std::counting_semaphore<> wake_{0};
    std::vector<std::thread> threads_;
};

}  // namespace vexhost
