#pragma once
#include <xmmintrin.h>

namespace dk {

// Sets flush-to-zero and denormals-are-zero in the SSE control register for
// the lifetime of the object and restores the previous mode afterwards.
// Decaying filter and reverb states otherwise spend thousands of cycles per
// operation in the denormal range.
class ScopedFlushDenormals {
public:
    ScopedFlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushBits); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    static constexpr unsigned kFlushBits = 0x8040;  // FTZ (bit 15) | DAZ (bit 6)
    unsigned saved_;
};

}  // namespace dk
