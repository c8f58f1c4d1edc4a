/*
 * run publishes a batch in plain fields, wakes at most count - 1 workers on the semaphore and
 * joins in itself; every thread claims indices from next_ until they pass count_. Each woken
 * worker decrements active_ when it runs out of indices, and the last one's notify ends run's
 * wait.
 */
#include "host/task_pool.h"

#include <algorithm>

namespace vexhost {

TaskPool::TaskPool(int workers, ThreadCounter counter) : counter_(counter) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
    stop_.store(true);
    wake_.release(std::ptrdiff_t(threads_.size()));
    for (std::thread& t : threads_) t.join();
}

void TaskPool::run(uint32_t count, Task task, void* context) {
    if (count == 0) return;
    task_ = task;
    context_ = context;
    count_ = count;
    next_.store(0);
    // With count 1 no worker is woken, and the caller runs the task alone.
    const uint32_t helpers = std::min<uint32_t>(count - 1, uint32_t(threads_.size()));
    active_.store(helpers);
    wake_.release(std::ptrdiff_t(helpers));
    claimTasks();
    for (uint32_t left = active_.load(); left != 0; left = active_.load()) active_.wait(left);
}

void TaskPool::claimTasks() {
    for (uint32_t k = next_.fetch_add(1); k < count_; k = next_.fetch_add(1)) {
        const uint64_t before = counter_ ? counter_() : 0;
        task_(context_, k);
        if (counter_) counted_.fetch_add(counter_() - before);
    }
}

void TaskPool::work() {
    for (;;) {
        wake_.acquire();
        if (stop_.load()) return;
        claimTasks();
        if (active_.fetch_sub(1) == 1) active_.notify_one();
    }
}

}  // namespace vexhost
