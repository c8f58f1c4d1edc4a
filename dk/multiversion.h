#pragma once
// Hot kernels come in a baseline (SSE2) version and an AVX one with the same
// arithmetic in the same order, picked once when the library loads (by an
// ifunc resolver). ThreadSanitizer builds get the baseline only: the
// resolvers run before the sanitizer's runtime has started and crash there.
#if defined(__SANITIZE_THREAD__)
#define VEX_AVX_VERSIONS 0
#define VEX_AVX_CLONES
#else
#define VEX_AVX_VERSIONS 1
#define VEX_AVX_CLONES __attribute__((target_clones("avx", "default")))
#endif
