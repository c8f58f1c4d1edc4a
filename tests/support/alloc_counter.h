#pragma once
#include <cstdint>

// Global operator new/delete replacements that count the heap allocations
// and frees of each thread separately. Link vex_alloc_counter into a test
// executable and compare allocationCount() before and after the code under
// test, on the thread that runs it: other threads (plug-in workers) do not
// disturb the count.
namespace vextest {

// Allocations and frees made so far by the calling thread.
std::uint64_t allocationCount();

// Counts the calling thread's allocations and frees while it is alive.
class AllocationScope {
public:
    AllocationScope() : start_(allocationCount()) {}
    std::uint64_t count() const { return allocationCount() - start_; }

private:
    std::uint64_t start_;
};

}  // namespace vextest
