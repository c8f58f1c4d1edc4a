#pragma once
// A single-producer, single-consumer slot that always holds the newest value
// (a triple buffer): the producer fills its back buffer and publishes it with
// one atomic exchange; the consumer takes the newest published one with
// another. Neither side waits, allocates or ever sees a half-written value;
// a value published twice before it is fetched is simply superseded.
#include <atomic>

namespace vex {

template <typename T>
class LatestSlot {
public:
    // Producer: the buffer to fill before publish().
    T& back() { return buf_[back_]; }
    void publish() { back_ = middle_.exchange(back_ | FRESH) & INDEX; }

    // Consumer: takes the newest published value into front(); false when
    // nothing new was published since the last fetch.
    bool fetch() {
        if (!(middle_.load() & FRESH)) return false;
        front_ = middle_.exchange(front_) & INDEX;
        return true;
    }
    const T& front() const { return buf_[front_]; }

    // Before either side starts: prepares all three buffers (sizing their
    // storage, so that filling them later allocates nothing).
    template <typename F>
    void prepare(F&& f) {
        for (T& b : buf_) f(b);
    }

private:
    static constexpr int INDEX = 3;
    static constexpr int FRESH = 4;
    T buf_[3]{};
    int back_ = 0;
    int front_ = 1;
    std::atomic<int> middle_{2};
};

}  // namespace vex
