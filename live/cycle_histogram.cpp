#include "live/cycle_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vexlive {

// Values below SUB have a bucket each; above, a value's bucket is its octave
// (the position of its top bit) and the next SUB_BITS bits below the top.
int CycleHistogram::bucketOf(uint64_t value) {
    if (value < uint64_t(SUB)) return int(value);
    const int top = 63 - std::countl_zero(value);
    const int shift = top - SUB_BITS;
    const int sub = int((value >> shift) & (SUB - 1));
    return std::min((shift + 1) * SUB + sub, BUCKETS - 1);
}

int64_t CycleHistogram::upperEdge(int bucket) {
    if (bucket < SUB) return bucket;
    const int shift = bucket / SUB - 1;
    const uint64_t sub = uint64_t(bucket % SUB);
    return int64_t(((uint64_t(SUB) + sub + 1) << shift) - 1);
}

// A single writer: a load and a store are an increment no reader can tear.
void CycleHistogram::add(int64_t nanoseconds) {
    const uint64_t value = nanoseconds > 0 ? uint64_t(nanoseconds) : 0;
    auto& bucket = buckets_[bucketOf(value)];
    bucket.store(bucket.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (int64_t(value) > max_.load(std::memory_order_relaxed)) max_.store(int64_t(value), std::memory_order_relaxed);
    cycles_.store(cycles_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

int64_t CycleHistogram::percentile(double fraction, uint64_t cycles) const {
    const uint64_t rank = std::max<uint64_t>(1, uint64_t(std::ceil(fraction * double(cycles))));
    uint64_t seen = 0;
    for (int b = 0; b < BUCKETS; ++b) {
        seen += buckets_[b].load(std::memory_order_relaxed);
        if (seen >= rank) return std::min(upperEdge(b), max_.load(std::memory_order_relaxed));
    }
    return max_.load(std::memory_order_relaxed);
}

CycleSummary CycleHistogram::summary() const {
    CycleSummary s;
    s.cycles = cycles_.load(std::memory_order_acquire);
    if (s.cycles == 0) return s;
    s.p50 = percentile(0.5, s.cycles);
    s.p99 = percentile(0.99, s.cycles);
    s.p999 = percentile(0.999, s.cycles);
    s.max = max_.load(std::memory_order_relaxed);
    return s;
}

}  // namespace vexlive
