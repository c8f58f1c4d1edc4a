#pragma once
// The 15-inch speaker in its vented cabinet as three fixed digital sections:
// the vented-box high-pass, the voice-coil inductance against its resistance
// and the cone's second-order roll-off. Each is the bilinear image of its
// analog transfer function, so the response at frequency f equals the analog
// one at the warped frequency (2 rate / 2 pi) tan(pi f / rate).
#include <cstdint>

namespace vex {

class FilterSection {
public:
    FilterSection() = default;
    // Bilinear transform with K = 2 rate of the analog section
    // (bs[0] + bs[1] s + ... + bs[N] s^N) / (as[0] + as[1] s + ... + as[N] s^N).
    FilterSection(int32_t order, const double* bs, const double* as, double rate);

    // One sample through the transposed direct form II.
    double run(double x);
    // Forgets the signal history.
    void clear();

    int32_t order = 0;
    double b[5] = {0, 0, 0, 0, 0};
    double a[5] = {0, 0, 0, 0, 0};
    double s[5] = {0, 0, 0, 0, 0};

private:
    template <int32_t N>
    double runOrder(double x);
};

// The three sections at a sample rate, in the order they run.
FilterSection speakerBox(double rate);
FilterSection speakerCoil(double rate);
FilterSection speakerCone(double rate);

}  // namespace vex
