#pragma once
// The editor's outgoing parameter events: a ring of fixed capacity, so that
// queueing on the main thread never allocates while it holds eventMutex and
// draining on the audio thread never frees.
#include <array>
#include <initializer_list>
#include <cstddef>

template <typename Event, std::size_t Capacity>
class EventRing {
public:
    // Queues the n events together or, when they do not all fit, none of
    // them: a gesture's begin, value and end are never split.
    bool push(std::initializer_list<Event> events) {
        if (count_ + events.size() > Capacity) return false;
        for (const Event& e : events) {
            slots_[(head_ + count_) % Capacity] = e;
            ++count_;
        }
        return true;
    }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // The oldest event; the ring must not be empty.
    Event pop() {
        const Event e = slots_[head_];
        head_ = (head_ + 1) % Capacity;
        --count_;
        return e;
    }
    void clear() { head_ = count_ = 0; }

private:
    std::array<Event, Capacity> slots_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};
