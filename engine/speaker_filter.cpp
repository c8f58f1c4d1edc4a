#include "engine/speaker_filter.h"

namespace vex {

namespace {

// Coefficients (in powers of z^-1) of K^k (1 - z^-1)^k (1 + z^-1)^(N - k):
// the image of s^k once the whole section is multiplied by (1 + z^-1)^N.
void bilinearTerm(int32_t order, int32_t k, double K, double out[5]) {
    double p[5] = {1, 0, 0, 0, 0};
    for (int32_t f = 0; f < order; ++f) {
        const double sign = f < k ? -1.0 : 1.0;
        for (int32_t j = f + 1; j > 0; --j) p[j] += sign * p[j - 1];
    }
    double scale = 1.0;
    for (int32_t i = 0; i < k; ++i) scale *= K;
    for (int32_t j = 0; j <= order; ++j) out[j] = p[j] * scale;
}

}  // namespace

FilterSection::FilterSection(int32_t order, const double* bs, const double* as, double rate) : order(order) {
    const double K = 2.0 * rate;
    for (int32_t k = 0; k <= order; ++k) {
        double term[5];
        bilinearTerm(order, k, K, term);
        for (int32_t j = 0; j <= order; ++j) {
            b[j] += bs[k] * term[j];
            a[j] += as[k] * term[j];
        }
    }
    const double a0 = a[0];
    for (int32_t j = 0; j <= order; ++j) {
        b[j] /= a0;
        a[j] /= a0;
    }
}

template <int32_t N>
double FilterSection::runOrder(double x) {
    const double y = b[0] * x + s[0];
    for (int32_t j = 0; j + 1 < N; ++j) s[j] = b[j + 1] * x + s[j + 1] - a[j + 1] * y;
    s[N - 1] = b[N] * x - a[N] * y;
    return y;
}

// The order is fixed per section: a loop of known length unrolls into
// straight code.
double FilterSection::run(double x) {
    switch (order) {
    case 1: return runOrder<1>(x);
    case 2: return runOrder<2>(x);
    case 3: return runOrder<3>(x);
    case 4: return runOrder<4>(x);
    default: return b[0] * x;
    }
}

void FilterSection::clear() {
    for (double& v : s) v = 0.0;
}

// Vented box: driver resonance 34.2 Hz and port tuning 50 Hz give a
// fourth-order high-pass, flat above the port (natural frequency about 41 Hz,
// -3 dB near 62 Hz).
FilterSection speakerBox(double rate) {
    static const double bs[5] = {0, 0, 0, 0, 2.1942611091199713e-10};
    static const double as[5] = {1, 0.01414194401701212, 8.165862157705583e-05, 1.485283094480904e-07,
                                 2.1942611091199713e-10};
    return FilterSection(4, bs, as, rate);
}

// Voice-coil inductance 0.33 mH against 6.15 ohm: a pole near 2966 Hz.
FilterSection speakerCoil(double rate) {
    static const double bs[2] = {1, 0};
    static const double as[2] = {1, 5.365853658536585e-05};
    return FilterSection(1, bs, as, rate);
}

// Cone break-up: second-order low-pass at 4 kHz with Q 0.7.
FilterSection speakerCone(double rate) {
    static const double bs[3] = {631654681.6697189, 0, 0};
    static const double as[3] = {631654681.6697189, 35903.916041026205, 1};
    return FilterSection(2, bs, as, rate);
}

}  // namespace vex
