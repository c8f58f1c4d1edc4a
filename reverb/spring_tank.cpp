#include "reverb/spring_tank.h"

#include <algorithm>
#include <cmath>

namespace springrev {

namespace {

constexpr double kPi = 3.14159265358979323846;

// One-pole low-pass y <- coef*y + in*x.
inline double lowPass(double& y, double coef, double in, double x) {
    y = coef * y + in * x;
    return y;
}

// One-pole high-pass y <- coef*(y + x - x_prev).
inline double highPass(double& y, double& prev, double coef, double x) {
    y = coef * (y + x - prev);
    prev = x;
    return y;
}

// Runs the chains of all springs on their inputs x[k], storing the outputs
// back into x[k]. Why a hand-written loop: a chain's section outputs follow
// the recurrence y_j = c y_(j-1) + h_j, where the history term
// h_j = xh_j - c yh_j is known before the sample: a dependency chain a
// hundred sections long. Four sections at a time it is
// y_(j+3) = c^4 y_(j-1) + S_3 with the partial sums S_q = c S_(q-1) + h_(j+q)
// independent of the chain input, so the chain waits on one product and one
// sum per four sections while the processor overlaps the rest; the springs'
// chains are independent and run side by side.
template <std::size_t Springs>
void runChains(SapChain* const* chains, double* x) {
    const std::size_t len = chains[0]->size();
    double a[Springs], a2[Springs], a3[Springs], a4[Springs], past[Springs], y[Springs];
    double* row[Springs];
    for (std::size_t k = 0; k < Springs; ++k) {
        SapChain& c = *chains[k];
        a[k] = c.coef;
        a2[k] = a[k] * a[k];
        a3[k] = a2[k] * a[k];
        a4[k] = a2[k] * a2[k];
        row[k] = c.hist.data() + static_cast<std::size_t>(c.pos) * (len + 1);
        past[k] = row[k][0];  // the first section's past input
        row[k][0] = y[k] = x[k];
        c.pos = c.pos + 1 == c.delay ? 0 : c.pos + 1;
    }
    std::size_t j = 0;
    for (; j + 4 <= len; j += 4)
#pragma GCC unroll 3
        for (std::size_t k = 0; k < Springs; ++k) {
            const double c = a[k];
            double* r = row[k] + j;
            const double o0 = r[1], o1 = r[2], o2 = r[3], o3 = r[4];  // the four sections' past outputs
            const double s0 = past[k] - c * o0;
            const double s1 = c * s0 + (o0 - c * o1);
            const double s2 = c * s1 + (o1 - c * o2);
            const double s3 = c * s2 + (o2 - c * o3);
            const double in = y[k];
            r[1] = c * in + s0;
            r[2] = a2[k] * in + s1;
            r[3] = a3[k] * in + s2;
            r[4] = y[k] = a4[k] * in + s3;
            past[k] = o3;
        }
    for (; j < len; ++j)
#pragma GCC unroll 3
        for (std::size_t k = 0; k < Springs; ++k) {
            double* r = row[k] + j;
            const double o = r[1];
            r[1] = y[k] = a[k] * y[k] + (past[k] - a[k] * o);
            past[k] = o;
        }
    for (std::size_t k = 0; k < Springs; ++k) x[k] = y[k];
}

template <SapChain Spring::*Chain>
inline void runChainsTogether(std::vector<Spring>& springs, double* x) {
    constexpr std::size_t kMax = 3;
    const std::size_t n = springs.size();
    SapChain* c[kMax];
    bool same = n <= kMax;
    for (std::size_t k = 0; k < n && same; ++k) {
        c[k] = &(springs[k].*Chain);
        same = c[k]->size() == c[0]->size();
    }
    if (same && n == 2) return runChains<2>(c, x);
    if (same && n == 3) return runChains<3>(c, x);
    for (std::size_t k = 0; k < n; ++k) {
        SapChain* one = &(springs[k].*Chain);
        runChains<1>(&one, x + k);
    }
}

}  // namespace

void SapChain::design(std::int32_t n, std::int32_t m, double c) {
    delay = m;
    coef = c;
    sections = n;
    hist.assign(static_cast<std::size_t>(n + 1) * m, 0.0);
    pos = 0;
}

void SapChain::clear() {
    std::fill(hist.begin(), hist.end(), 0.0);
    pos = 0;
}

void SAP::clear() {
    std::fill(xHist.begin(), xHist.end(), 0.0);
    std::fill(yHist.begin(), yHist.end(), 0.0);
    pos = 0;
}

void Spring::design(double fs, Params const& p, int index) {
    // Stretch factor: the sections' group delay peaks at fs/(2M), near fc.
    const std::int32_t M = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(fs / (2 * p.fc))));

    // Chains, all histories zero.
    chain.design(std::max<std::int32_t>(0, p.stages), M, p.a);
    chainHi.design(static_cast<std::int32_t>(std::max(0.0, p.stagesHi)), 1, p.aHi);

    // Delay lines: the loop delay less the chain's low-frequency group delay.
    const double dly = p.delay[index];
    len = std::max<std::int32_t>(
        8, static_cast<std::int32_t>(std::lround(fs * dly - M * p.stages * (1 - p.a) / (1 + p.a))));
    lenHi = std::max<std::int32_t>(
        8, static_cast<std::int32_t>(std::lround(fs * dly - (1 - p.aHi) * p.stagesHi / (1 + p.aHi))));
    line.assign(len, 0.0);
    lineHi.assign(lenHi, 0.0);
    pos = 0;
    posHi = 0;
    lenDesign = len;

    // Loop gains for -60 dB after t60 (t60Hi) seconds.
    g1 = std::pow(10.0, -3 * dly / p.t60);
    g2 = std::pow(10.0, -3 * dly / p.t60Hi);
    hiMix = p.hiMix;

    // One-pole filters.
    lpCoef = std::exp(-2 * kPi * p.lpHz / fs);
    lpIn = 1 - lpCoef;
    dispCoef = std::exp(-2 * kPi * p.fc / fs);
    dispIn = 1 - dispCoef;
    hpLoopCoef = std::exp(-2 * kPi * p.hpLoopHz / fs);
    hpInCoef = std::exp(-2 * kPi * p.hpInHz / fs);
    hpHiCoef = std::exp(-2 * kPi * p.fc / fs);
    lpOut = dispOut = 0;
    hpLoopPrev = hpLoopOut = 0;
    hpInPrev = hpInOut = 0;
    hpHiPrev = hpHiOut = 0;

    // Envelope follower.
    atk = std::exp(-1 / (fs * p.attack));
    rel = std::exp(-1 / (fs * p.release));
    env = fbState = loadState = 0;

    // Nonlinear coefficients at strength 5.
    R = O = p.compScale;
    Q = p.modDepth;
    U = p.fbDuck;
    S = p.satScale;
}

void Spring::clear() {
    chain.clear();
    chainHi.clear();
    std::fill(line.begin(), line.end(), 0.0);
    std::fill(lineHi.begin(), lineHi.end(), 0.0);
    pos = 0;
    posHi = 0;
    lpOut = 0;
    dispOut = 0;
    hpLoopPrev = hpLoopOut = 0;
    hpInPrev = hpInOut = 0;
    hpHiPrev = hpHiOut = 0;
    env = 0;
    fbState = 0;
    loadState = 0;
}

void Spring::advanceLines(double main, double hi) {
    line[pos] = main;
    pos = (pos + 1 == len) ? 0 : pos + 1;
    lineHi[posHi] = hi;
    posHi = (posHi + 1 == lenHi) ? 0 : posHi + 1;
}

void Tank::setup(double fs, Params const& p, bool linear, double nonlinearity) {
    params = p;
    const int n = p.springs <= 1 ? 1 : (p.springs == 2 ? 2 : 3);
    springs.assign(n, Spring{});
    double energy = 0;
    for (int k = 0; k < n; ++k) {
        springs[k].design(fs, params, k);
        energy += 1 / std::sqrt(1 - springs[k].g1 * springs[k].g1);
    }
    gain = params.outGain / energy;
    inLimitNow = params.inLimit;
    if (!linear && nonlinearity > 0) {
        setStrength(nonlinearity);
    } else {
        nlActive = false;
    }
    backEmfOut = 0;
    out = 0;
}

void Tank::setStrength(double x) {
    if (!(x > 0)) {
        nlActive = false;
        return;
    }
    nlActive = true;
    const double k = x < 10 ? (x - 5) / 5 : 1.0;
    const Params& p = params;
    double R, O, Q, U, S;
    if (k < 0) {
        R = p.compScale * std::pow(16.0, -k);
        O = p.compScale * std::pow(16.0, -k);
        Q = p.modDepth * std::pow(2.0, k);
        U = std::min(0.5, p.fbDuck * std::pow(2.0, k));
        S = p.satScale * std::pow(16.0, -k);
        inLimitNow = p.inLimit * std::pow(4.0, -k);
    } else {
        R = p.compScale * std::pow(2.0, -k);
        O = p.compScale * std::pow(16.0, -k);
        Q = p.modDepth * std::pow(4.0, k);
        U = std::min(0.5, p.fbDuck * std::pow(3.0, k));
        S = p.satScale * std::pow(2.0, -k);
        inLimitNow = p.inLimit;
    }
    for (Spring& s : springs) {
        s.R = R;
        s.O = O;
        s.Q = Q;
        s.U = U;
        s.S = S;
    }
}

// The per-sample paths run in three passes over the springs: everything up
// to the chain inputs, the chains of all springs side by side, then the
// writes and the output sums in spring order. Each spring's arithmetic is the
// sequence of a lone spring; the springs do not interact except through the sums.

double Tank::processLinear(double d) {
    const std::size_t n = springs.size();
    double s[3], t[3], Bv[3], Hv[3];
    for (std::size_t k = 0; k < n; ++k) {
        Spring& sp = springs[k];
        const double h = highPass(sp.hpInOut, sp.hpInPrev, sp.hpInCoef, d);
        const double B = sp.line[sp.pos];
        const double lo = lowPass(sp.dispOut, sp.dispCoef, sp.dispIn, h);
        const double v = highPass(sp.hpLoopOut, sp.hpLoopPrev, sp.hpLoopCoef,
                                  lowPass(sp.lpOut, sp.lpCoef, sp.lpIn, B));
        s[k] = sp.g1 * v + lo;
        const double H = sp.lineHi[sp.posHi];
        t[k] = sp.g2 * H + highPass(sp.hpHiOut, sp.hpHiPrev, sp.hpHiCoef, h);
        Bv[k] = B;
        Hv[k] = H;
    }
    runChainsTogether<&Spring::chain>(springs, s);
    runChainsTogether<&Spring::chainHi>(springs, t);
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        Spring& sp = springs[k];
        sp.advanceLines(s[k], t[k]);
        sum += Bv[k] + sp.hiMix * Hv[k];
    }
    out = gain * sum;
    return out;
}

double Tank::processNonlinear(double d) {
    const std::size_t n = springs.size();
    double s[3], t[3], Bv[3], Hv[3];
    // Soft input limit, once for all springs.
    const double f = inLimitNow * std::tanh(d / inLimitNow);
    for (std::size_t k = 0; k < n; ++k) {
        Spring& sp = springs[k];
        // Envelope-driven delay shortening.
        const double e = sp.env / sp.O;
        const double u = std::min(e * e, 1.0);
        // Interpolated read at delay D.
        const double D = std::min(static_cast<double>(sp.len),
                                  std::max(1.0, (1 - sp.Q * u) * sp.lenDesign));
        const std::int32_t w = static_cast<std::int32_t>(D);
        const double phi = D - w;
        std::int32_t i0 = sp.pos - w;
        while (i0 < 0) i0 += sp.len;
        double B = sp.line[i0];
        if (phi != 0) {
            std::int32_t i1 = i0 - 1;
            if (i1 < 0) i1 += sp.len;
            B = B + phi * (sp.line[i1] - B);
        }
        // Input high-pass, loop filters.
        const double Fh = highPass(sp.hpInOut, sp.hpInPrev, sp.hpInCoef, f);
        const double v = highPass(sp.hpLoopOut, sp.hpLoopPrev, sp.hpLoopCoef,
                                  lowPass(sp.lpOut, sp.lpCoef, sp.lpIn, B));
        // Compression of the loop input, feedback reduction, back-EMF term.
        const double prevSum = sp.fbState + sp.dispOut;
        const double q = prevSum / sp.R;
        const double Gc = 1 / (1 + q * q);
        const double a = Fh * Gc;
        const double fb = v * (1 - u * sp.U) * sp.g1;
        sp.loadState = (Gc - 1) * prevSum;
        sp.fbState = fb;
        // Dispersion low-pass, loop saturation (chain below).
        const double lo = lowPass(sp.dispOut, sp.dispCoef, sp.dispIn, a);
        s[k] = sp.S * std::tanh((fb + lo) / sp.S);
        // High-frequency loop input (chain below).
        const double H = sp.lineHi[sp.posHi];
        t[k] = sp.g2 * H + highPass(sp.hpHiOut, sp.hpHiPrev, sp.hpHiCoef, a);
        // Envelope.
        const double aB = std::fabs(B);
        const double c = aB > sp.env ? sp.atk : sp.rel;
        sp.env = c * sp.env + (1 - c) * aB;
        Bv[k] = B;
        Hv[k] = H;
    }
    runChainsTogether<&Spring::chain>(springs, s);
    runChainsTogether<&Spring::chainHi>(springs, t);
    double sum = 0;
    double load = 0;
    for (std::size_t k = 0; k < n; ++k) {
        Spring& sp = springs[k];
        sp.advanceLines(s[k], t[k]);
        // Contribution with output limit.
        const double bq = Bv[k] / sp.R;
        sum += sp.hiMix * Hv[k] + Bv[k] / (1 + bq * bq);
        load += sp.loadState;
    }
    backEmfOut = params.backEmf * load;
    out = gain * sum;
    return out;
}

void Tank::clear() {
    for (Spring& s : springs) s.clear();
    backEmfOut = 0;
    out = 0;
}

}  // namespace springrev
