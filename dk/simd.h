#pragma once
// The small-vector vocabulary of every hand-blocked kernel of the plug-in
// (products, eliminations, dot products, panels).
#include <cstddef>
#include <new>

// Two doubles in one SSE2 register (the x86-64 baseline), for the kernels
// that hold several independent sums side by side. Written with the
// compiler's vector extension because GCC does not vectorise those
// register-blocked accumulators on its own; lane-wise multiply and add round
// exactly as the scalar operations do, so the results are unchanged.
namespace dk {

typedef double V2 __attribute__((vector_size(16)));
typedef double V2u __attribute__((vector_size(16), aligned(8)));  // for unaligned loads

inline V2 loadV2(const double* p) { return *reinterpret_cast<const V2u*>(p); }
// p 16-byte aligned (an even offset into vector storage, which operator new
// aligns to 16 bytes on x86-64): the load can fold into the arithmetic.
inline V2 loadV2a(const double* p) { return *reinterpret_cast<const V2*>(p); }
inline void storeV2(double* p, V2 x) { *reinterpret_cast<V2u*>(p) = x; }
inline V2 splat(double x) { return V2{x, x}; }
// |x| lane by lane (the sign bits cleared).
inline V2 absV2(V2 x) {
    typedef long long V2l __attribute__((vector_size(16)));
    return reinterpret_cast<V2>(reinterpret_cast<V2l>(x) & V2l{0x7fffffffffffffffLL, 0x7fffffffffffffffLL});
}

// Four doubles in one AVX register, for the versions compiled for AVX
// (function multiversioning); only those may use it.
typedef double V4 __attribute__((vector_size(32)));
typedef double V4u __attribute__((vector_size(32), aligned(8)));

// Lane selectors for __builtin_shuffle of two V2 or two V4 (lane k of the
// result takes lane sel[k] of the pair, the second operand's lanes after
// the first's).
typedef long long V2i __attribute__((vector_size(16)));
typedef long long V4i __attribute__((vector_size(32)));

// Storage read four doubles at a time: 32-byte aligned, so that a load of
// four at a multiple of four doubles never straddles two cache lines.
template <class T>
struct Align32 {
    using value_type = T;
    Align32() = default;
    template <class U>
    Align32(const Align32<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{32})); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{32}); }
    friend bool operator==(const Align32&, const Align32&) { return true; }
};

}  // namespace dk
