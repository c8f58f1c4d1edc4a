#pragma once
// The fuzz build compiles the plug-in with clang, which lacks GCC's
// __builtin_shuffle (two-operand form, lane selectors as a vector). The DSP
// uses it to regroup partial sums; lane for lane, this does the same.

#if defined(__clang__) && defined(__cplusplus)
template <class V, class M>
inline V vexGccShuffle(V a, V b, M mask) {
    constexpr int n = sizeof(V) / sizeof(a[0]);
    V r;
    for (int i = 0; i < n; ++i) {
        const long long k = mask[i] & (2 * n - 1);
        r[i] = k < n ? a[k] : b[k - n];
    }
    return r;
}
#define __builtin_shuffle(a, b, mask) vexGccShuffle(a, b, mask)
#endif
