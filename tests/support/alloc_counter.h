#pragma once
#include <cstdint>

// Global operator new/delete replacements that count heap allocations made
// by any thread. Link vex_alloc_counter into a test executable and compare
// allocationCount() before and after the code under test.
namespace vextest {

std::uint64_t allocationCount();

// Counts the allocations made while it is alive.
class AllocationScope {
public:
    AllocationScope() : start_(allocationCount()) {}
    std::uint64_t count() const { return allocationCount() - start_; }

private:
    std::uint64_t start_;
};

}  // namespace vextest
