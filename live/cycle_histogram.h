#pragma once
// The process callback's CPU time per cycle, kept without locks: the audio
// thread is the only writer, any thread may read a summary while it runs.
// Buckets are log-spaced, 16 per octave (each about 4.4 % wide), so a
// percentile is known to that resolution; the maximum is exact.

#include <array>
#include <atomic>
#include <cstdint>

namespace vexlive {

struct CycleSummary {
    uint64_t cycles = 0;
    // Nanoseconds; a percentile is the upper edge of its bucket, never above
    // the maximum.
    int64_t p50 = 0, p99 = 0, p999 = 0, max = 0;
};

class CycleHistogram {
public:
    // Audio thread: one cycle's CPU time.
    void add(int64_t nanoseconds);
    CycleSummary summary() const;

private:
    static constexpr int SUB_BITS = 4;
    static constexpr int SUB = 1 << SUB_BITS;
    static constexpr int BUCKETS = SUB * 60;

    static int bucketOf(uint64_t value);
    static int64_t upperEdge(int bucket);
    int64_t percentile(double fraction, uint64_t cycles) const;

    std::array<std::atomic<uint64_t>, BUCKETS> buckets_{};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<int64_t> max_{0};
};

}  // namespace vexlive
