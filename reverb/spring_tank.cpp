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

inline double runChain(std::vector<SAP>& chain, double x) {
    for (SAP& s : chain) x = s.process(x);
    return x;
}

// Runs the chains of all springs on their inputs x[k], storing the outputs
// back into x[k]. Why a hand-written loop: each section waits on the one
// before it, so a chain is a long dependency chain; the springs' chains are
// independent and are stepped section by section side by side so that the
// processor overlaps them. The sections of one chain share their delay and
// always advance together (design and clear set every position to 0), so the
// ring position is read once per chain and written back to every section.
// Each chain sees exactly the arithmetic of SAP::process.
template <std::vector<SAP> Spring::*Chain>
inline void runChainsTogether(std::vector<Spring>& springs, double* x) {
    constexpr std::size_t kMax = 3;
    const std::size_t n = springs.size();
    const std::size_t len = (springs[0].*Chain).size();
    bool same = n <= kMax;
    for (std::size_t k = 0; k < n && same; ++k) {
        const std::vector<SAP>& c = springs[k].*Chain;
        same = c.size() == len && (len == 0 || (c.front().pos == c.back().pos && c.front().delay == c.back().delay));
    }
    if (!same || len == 0) {
        for (std::size_t k = 0; k < n; ++k) x[k] = runChain(springs[k].*Chain, x[k]);
        return;
    }
    SAP* c[kMax];
    std::int32_t at[kMax], next[kMax];
    for (std::size_t k = 0; k < n; ++k) {
        c[k] = (springs[k].*Chain).data();
        at[k] = c[k][0].pos;
        next[k] = (at[k] + 1 == c[k][0].delay) ? 0 : at[k] + 1;
    }
    auto section = [](SAP& s, std::int32_t i, std::int32_t nxt, double in) {
        double* xh = s.xHist.data();
        double* yh = s.yHist.data();
        const double cf = s.coef;
        const double y = cf * in + xh[i] - cf * yh[i];
        xh[i] = in;
        yh[i] = y;
        s.pos = nxt;
        return y;
    };
    if (n == 1) {
        double xa = x[0];
        for (std::size_t j = 0; j < len; ++j) xa = section(c[0][j], at[0], next[0], xa);
        x[0] = xa;
    } else if (n == 2) {
        double xa = x[0], xb = x[1];
        for (std::size_t j = 0; j < len; ++j) {
            xa = section(c[0][j], at[0], next[0], xa);
            xb = section(c[1][j], at[1], next[1], xb);
        }
        x[0] = xa;
        x[1] = xb;
    } else {
        double xa = x[0], xb = x[1], xc = x[2];
        for (std::size_t j = 0; j < len; ++j) {
            xa = section(c[0][j], at[0], next[0], xa);
            xb = section(c[1][j], at[1], next[1], xb);
            xc = section(c[2][j], at[2], next[2], xc);
        }
        x[0] = xa;
        x[1] = xb;
        x[2] = xc;
    }
}

inline void clearChain(std::vector<SAP>& chain) {
    for (SAP& s : chain) s.clear();
}

}  // namespace

void SAP::clear() {
    std::fill(xHist.begin(), xHist.end(), 0.0);
    std::fill(yHist.begin(), yHist.end(), 0.0);
    pos = 0;
}

void Spring::design(double fs, Params const& p, int index) {
    // Stretch factor: the sections' group delay peaks at fs/(2M), near fc.
    const std::int32_t M = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(fs / (2 * p.fc))));

    // Chains, all histories zero.
    SAP proto;
    proto.delay = M;
    proto.coef = p.a;
    proto.xHist.assign(M, 0.0);
    proto.yHist.assign(M, 0.0);
    proto.pos = 0;
    chain.assign(std::max<std::int32_t>(0, p.stages), proto);

    SAP protoHi;
    protoHi.delay = 1;
    protoHi.coef = p.aHi;
    protoHi.xHist.assign(1, 0.0);
    protoHi.yHist.assign(1, 0.0);
    protoHi.pos = 0;
    const double nHi = std::max(0.0, p.stagesHi);
    chainHi.assign(static_cast<std::size_t>(nHi), protoHi);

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
    clearChain(chain);
    clearChain(chainHi);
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
