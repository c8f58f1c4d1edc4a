/*
 * Replaces every global operator new and delete form so that each goes through countedAlloc or
 * countedFree. These bump a thread-local counter and then call malloc, aligned_alloc or free.
 * allocationCount reads only the calling thread's counter, so a test reads it before and after the
 * code under test. An allocation and a free each add one, so the number is heap calls, not live
 * blocks.
 */
#include "tests/support/alloc_counter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
// Per thread, so that a test can prove what one thread (the audio thread)
// does while workers allocate freely beside it.
thread_local std::uint64_t t_heapCalls = 0;

void countedFree(void* p) noexcept {
    // Deleting null is a legal no-op, so it is not counted as a heap call.
    if (p) ++t_heapCalls;
    std::free(p);
}

void* countedAlloc(std::size_t size, std::size_t align) {
    // Counted before the attempt, so a request that then throws still adds one.
    ++t_heapCalls;
    // A zero-byte request must still return a distinct pointer, so one byte is asked for.
    if (size == 0) size = 1;
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else {
        // aligned_alloc needs a size that is a multiple of the alignment: size 100 with align 64
        // gives (163 / 64) * 64 = 128.
        std::size_t rounded = (size + align - 1) / align * align;
        p = std::aligned_alloc(align, rounded);
    }
    // The nothrow forms below catch this and return null instead.
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace

namespace vextest {
std::uint64_t allocationCount() { return t_heapCalls; }
}  // namespace vextest

void* operator new(std::size_t n) { return countedAlloc(n, alignof(std::max_align_t)); }
void* operator new[](std::size_t n) { return countedAlloc(n, alignof(std::max_align_t)); }
void* operator new(std::size_t n, std::align_val_t a) { return countedAlloc(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedAlloc(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try { return countedAlloc(n, alignof(std::max_align_t)); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try { return countedAlloc(n, alignof(std::max_align_t)); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
// Memory from aligned_alloc is released with plain free, so the aligned deletes share countedFree.
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
