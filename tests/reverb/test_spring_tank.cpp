// Tests of the spring tank: design numbers first, then physics
// (all-pass energy and group delay, decay rate, dispersive chirp, echo
// spacing), then the nonlinear mode and real-time safety.
#include "reverb/spring_tank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "tests/support/alloc_counter.h"

namespace {

using springrev::Params;
using springrev::SAP;
using springrev::Spring;
using springrev::Tank;

constexpr double kFs = 48000;
constexpr double kPi = 3.14159265358979323846;

SAP makeSap(int M, double c) {
    SAP s;
    s.delay = M;
    s.coef = c;
    s.xHist.assign(M, 0.0);
    s.yHist.assign(M, 0.0);
    s.pos = 0;
    return s;
}

double runSaps(std::vector<SAP>& chain, double x) {
    for (SAP& s : chain) x = s.process(x);
    return x;
}

// Theoretical group delay (samples) of one stretched all-pass section
// (c + z^-M)/(1 + c z^-M) at angular frequency w (rad/sample).
double sapGroupDelay(int M, double c, double w) {
    return M * (1 - c * c) / (1 + 2 * c * std::cos(M * w) + c * c);
}

// Group delay (samples) of an impulse response h at angular frequency w,
// measured from its spectrum: Re( sum n h[n] e^-jwn / sum h[n] e^-jwn ).
double measuredGroupDelay(const std::vector<double>& h, double w) {
    std::complex<double> H = 0, nH = 0;
    for (std::size_t n = 0; n < h.size(); ++n) {
        const std::complex<double> e = std::polar(1.0, -w * static_cast<double>(n));
        H += h[n] * e;
        nH += static_cast<double>(n) * h[n] * e;
    }
    return (nH / H).real();
}

std::vector<double> whiteNoise(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = g(rng);
    return x;
}

// A Gaussian-windowed sine burst centred at n0 with width sigma (samples).
double burst(int n, double freq, int n0, double sigma) {
    const double t = (n - n0) / sigma;
    return std::exp(-0.5 * t * t) * std::sin(2 * kPi * freq * (n - n0) / kFs);
}

// Energy centroid (samples) of y within [lo, hi).
double energyCentroid(const std::vector<double>& y, int lo, int hi) {
    double e = 0, ne = 0;
    for (int n = std::max(lo, 0); n < std::min<int>(hi, static_cast<int>(y.size())); ++n) {
        e += y[n] * y[n];
        ne += n * y[n] * y[n];
    }
    return ne / e;
}

// Fits 10*log10 of the energy in consecutive windows of `win` samples
// between t0 and t1 seconds; returns the slope in dB per second.
double energyDecayDbPerSecond(const std::vector<double>& y, int win, double t0, double t1) {
    std::vector<double> ts, ds;
    for (int start = static_cast<int>(t0 * kFs); start + win <= static_cast<int>(t1 * kFs); start += win) {
        double e = 0;
        for (int n = start; n < start + win; ++n) e += y[n] * y[n];
        ts.push_back((start + 0.5 * win) / kFs);
        ds.push_back(10 * std::log10(e));
    }
    const double n = static_cast<double>(ts.size());
    double st = 0, sd = 0, stt = 0, std_ = 0;
    for (std::size_t k = 0; k < ts.size(); ++k) {
        st += ts[k];
        sd += ds[k];
        stt += ts[k] * ts[k];
        std_ += ts[k] * ds[k];
    }
    return (n * std_ - st * sd) / (n * stt - st * st);
}

Tank linearTank(const Params& p) {
    Tank t;
    t.setup(kFs, p, true, 0);
    return t;
}

std::vector<double> impulseResponse(Tank& t, int n) {
    std::vector<double> y(n);
    for (int k = 0; k < n; ++k) y[k] = t.process(k == 0 ? 1.0 : 0.0);
    return y;
}

// ---------------------------------------------------------------- design

TEST(SpringTankDesign, NumbersAt48kHz) {
    Tank t = linearTank(Params{});
    ASSERT_EQ(t.springs.size(), 2u);
    for (const Spring& s : t.springs) {
        ASSERT_EQ(s.chain.size(), 100u);
        ASSERT_EQ(s.chainHi.size(), 8u);
        EXPECT_EQ(s.chain.delay, 6);  // M = lround(48000 / 8400)
        EXPECT_EQ(s.chain.coef, 0.6);
        EXPECT_EQ(s.chain.hist.size(), 606u);
        EXPECT_EQ(s.chainHi.delay, 1);
        EXPECT_EQ(s.chainHi.coef, -0.35);
        EXPECT_EQ(s.lenDesign, s.len);
        EXPECT_EQ(static_cast<int>(s.line.size()), s.len);
        EXPECT_EQ(static_cast<int>(s.lineHi.size()), s.lenHi);
    }
    EXPECT_EQ(t.springs[0].len, 1434);
    EXPECT_EQ(t.springs[0].lenHi, 1567);
    EXPECT_EQ(t.springs[1].len, 1626);
    EXPECT_EQ(t.springs[1].lenHi, 1759);
    EXPECT_DOUBLE_EQ(t.springs[0].g1, std::pow(10.0, -3 * 0.033 / 2.75));
    EXPECT_DOUBLE_EQ(t.springs[1].g2, std::pow(10.0, -3 * 0.037 / 1.2));
    EXPECT_DOUBLE_EQ(t.springs[0].lpCoef + t.springs[0].lpIn, 1.0);
    EXPECT_DOUBLE_EQ(t.springs[0].hpInCoef, std::exp(-2 * kPi * 120 / kFs));
    EXPECT_DOUBLE_EQ(t.springs[0].atk, std::exp(-1 / (kFs * 0.001)));
    EXPECT_FALSE(t.nlActive);
    EXPECT_EQ(t.inLimitNow, 0.08);
    EXPECT_EQ(t.out, 0.0);
}

TEST(SpringTankDesign, ShortDelayGivesEightSampleLines) {
    Params p;
    p.springs = 1;
    p.delay[0] = 1e-4;
    Tank t = linearTank(p);
    EXPECT_EQ(t.springs[0].len, 8);
    EXPECT_EQ(t.springs[0].lenHi, 8);
}

TEST(SpringTankDesign, SpringCountsFromOutOfRangeValues) {
    struct Row {
        const char* label;
        int springs;
        std::size_t expected;
    };
    const Row rows[] = {{"-3", -3, 1}, {"0", 0, 1}, {"1", 1, 1}, {"2", 2, 2}, {"3", 3, 3}, {"7", 7, 3}};
    for (const Row& r : rows) {
        Params p;
        p.springs = r.springs;
        Tank t = linearTank(p);
        EXPECT_EQ(t.springs.size(), r.expected) << "springs = " << r.label;
    }
    // With three springs the third uses delay[2] = 41 ms.
    Params p;
    p.springs = 3;
    Tank t = linearTank(p);
    EXPECT_EQ(t.springs[2].len, std::lround(48000 * 0.041 - 150));
}

TEST(SpringTankDesign, GainNormalisesLoopEnergy) {
    struct Row {
        const char* label;
        int springs;
        double outGain;
    };
    const Row rows[] = {{"1 spring", 1, 1.0}, {"2 springs", 2, 1.0}, {"3 springs, gain 0.5", 3, 0.5}};
    for (const Row& r : rows) {
        Params p;
        p.springs = r.springs;
        p.outGain = r.outGain;
        Tank t = linearTank(p);
        double sum = 0;
        for (const Spring& s : t.springs) sum += 1 / std::sqrt(1 - s.g1 * s.g1);
        EXPECT_NEAR(t.gain * sum, r.outGain, 1e-12) << r.label;
    }
}

// ---------------------------------------------------------------- all-pass physics

TEST(StretchedAllPass, WhiteNoiseEnergyUnchanged) {
    struct Row {
        const char* label;
        int M;
        double c;
        int sections;
    };
    const Row rows[] = {{"one section M=6 a=0.6", 6, 0.6, 1},
                        {"main chain 100 x (M=6, a=0.6)", 6, 0.6, 100},
                        {"high chain 8 x (M=1, a=-0.35)", 1, -0.35, 8}};
    for (const Row& r : rows) {
        std::vector<SAP> chain(r.sections, makeSap(r.M, r.c));
        const std::vector<double> x = whiteNoise(1 << 17, 7);
        std::vector<double> y;
        y.reserve(x.size() + 40000);
        for (double v : x) y.push_back(runSaps(chain, v));
        for (int k = 0; k < 40000; ++k) y.push_back(runSaps(chain, 0.0));  // flush the tail
        double ein = 0, eout = 0;
        for (double v : x) ein += v * v;
        for (double v : y) eout += v * v;
        EXPECT_NEAR(eout / ein, 1.0, 1e-9) << r.label;
        // Stationary part: the power in the middle of the run is the input power.
        double pin = 0, pout = 0;
        for (std::size_t n = 20000; n < x.size(); ++n) {
            pin += x[n] * x[n];
            pout += y[n] * y[n];
        }
        EXPECT_NEAR(pout / pin, 1.0, 0.02) << r.label;
    }
}

TEST(StretchedAllPass, GroupDelayMatchesTheory) {
    struct Row {
        const char* label;
        int M;
        double c;
        int sections;
        double freq;  // Hz
        double tol;   // samples
    };
    const Row rows[] = {
        {"1 section, 10 Hz", 6, 0.6, 1, 10, 1e-3},
        {"1 section, fs/(2M) = 4 kHz (largest delay)", 6, 0.6, 1, 4000, 1e-3},
        {"100 sections, 10 Hz", 6, 0.6, 100, 10, 0.05},
        {"100 sections, 2 kHz", 6, 0.6, 100, 2000, 0.05},
    };
    for (const Row& r : rows) {
        std::vector<SAP> chain(r.sections, makeSap(r.M, r.c));
        std::vector<double> h(1 << 15);
        for (std::size_t n = 0; n < h.size(); ++n) h[n] = runSaps(chain, n == 0 ? 1.0 : 0.0);
        const double w = 2 * kPi * r.freq / kFs;
        const double measured = measuredGroupDelay(h, w);
        const double theory = r.sections * sapGroupDelay(r.M, r.c, w);
        EXPECT_NEAR(measured, theory, r.tol) << r.label;
    }
    // At low frequency the single section's delay is M(1-a)/(1+a) = 1.5 samples.
    std::vector<SAP> one(1, makeSap(6, 0.6));
    std::vector<double> h(4096);
    for (std::size_t n = 0; n < h.size(); ++n) h[n] = runSaps(one, n == 0 ? 1.0 : 0.0);
    EXPECT_NEAR(measuredGroupDelay(h, 2 * kPi * 1 / kFs), 6 * (1 - 0.6) / (1 + 0.6), 1e-4);
}

// ---------------------------------------------------------------- tank physics

// Loop of spring `idx` of tank t at frequency f (Hz), from the digital
// transfer functions of its parts: gain per pass (g1 times the loop low-pass
// and high-pass magnitudes; the all-pass chain has magnitude 1) and period in
// samples (line length plus the group delays of chain, low-pass and high-pass).
struct LoopTheory {
    double gainPerPass;
    double period;
    double t60() const { return -3 * period / kFs / std::log10(gainPerPass); }
};

LoopTheory loopTheory(const Spring& s, double f) {
    auto response = [&](double w) {
        const std::complex<double> z1 = std::polar(1.0, -w);
        const std::complex<double> lp = s.lpIn / (1.0 - s.lpCoef * z1);
        const std::complex<double> hp = s.hpLoopCoef * (1.0 - z1) / (1.0 - s.hpLoopCoef * z1);
        return lp * hp;
    };
    const double w = 2 * kPi * f / kFs, dw = 1e-6;
    const double filterDelay = -(std::arg(response(w + dw)) - std::arg(response(w - dw))) / (2 * dw);
    return {s.g1 * std::abs(response(w)),
            s.len + s.chain.size() * sapGroupDelay(s.chain.delay, s.chain.coef, w) + filterDelay};
}

// Decay of a tone burst at f Hz through tank t: the energy envelope fitted in
// windows of one loop period between t0 and t1 seconds; returns the time for
// 60 dB.
double burstT60(Tank& t, double f, double period, double t0, double t1) {
    const int N = static_cast<int>(t1 * kFs) + 10;
    std::vector<double> y(N);
    for (int n = 0; n < N; ++n) y[n] = t.process(burst(n, f, 1000, 150));
    return -60 / energyDecayDbPerSecond(y, static_cast<int>(std::lround(period)), t0, t1);
}

TEST(SpringTankLinear, IdealLoopDecaysAtDesignedRate) {
    // Loop filters made transparent and no high-frequency loop: each pass
    // loses exactly g1, designed for 60 dB in t60 over passes of `delay`.
    // At low frequency one pass takes `delay` (the line is shortened by the
    // chain's low-frequency group delay), so the energy falls 60 dB in t60;
    // higher frequencies take longer per pass (dispersion) and so decay more
    // slowly in time, by exactly their longer period.
    Params p;
    p.springs = 1;
    p.hiMix = 0;
    p.lpHz = 1e12;   // lpCoef = 0: passes the sample unchanged
    p.hpLoopHz = 0;  // hpLoopCoef = 1: passes the sample unchanged
    struct Row {
        const char* label;
        double f;
    };
    const Row rows[] = {{"150 Hz", 150}, {"300 Hz", 300}, {"1 kHz", 1000}, {"2.5 kHz", 2500}};
    for (const Row& r : rows) {
        Tank t = linearTank(p);
        const LoopTheory th = loopTheory(t.springs[0], r.f);
        const double t60 = burstT60(t, r.f, th.period, 0.2, 3.0);
        EXPECT_NEAR(t60, th.t60(), 0.01 * th.t60()) << r.label;
        if (r.f <= 300) {
            EXPECT_NEAR(t60, 2.75, 0.01 * 2.75) << r.label;
        }
    }
}

TEST(SpringTankLinear, DefaultTankDecaysAboutSixtyDbInT60) {
    // With the default loop filters each pass also loses |H_lp H_hp|, a few
    // hundredths of a dB in the mid band; the measured decay must match that
    // prediction and stay close to t60.
    Params p;
    p.springs = 1;
    p.hiMix = 0;
    for (double f : {300.0, 500.0, 1000.0}) {
        Tank t = linearTank(p);
        const LoopTheory th = loopTheory(t.springs[0], f);
        const double t60 = burstT60(t, f, th.period, 0.2, 3.0);
        EXPECT_NEAR(t60, th.t60(), 0.02 * th.t60()) << f << " Hz";
        EXPECT_GT(t60, 0.8 * 2.75) << f << " Hz";
        EXPECT_LT(t60, 2.75) << f << " Hz";
    }

    // The whole default tank (two springs, high-frequency loops), broadband:
    // fit the energy envelope of the impulse response.
    Tank t = linearTank(Params{});
    const std::vector<double> y = impulseResponse(t, static_cast<int>(3.6 * kFs));
    const double slope = energyDecayDbPerSecond(y, 2400, 0.3, 3.5);
    const double t60 = -60 / slope;
    EXPECT_GT(t60, 0.8 * 2.75);
    EXPECT_LT(t60, 1.02 * 2.75);
    auto windowDb = [&](double a, double b) {
        double e = 0;
        for (int n = static_cast<int>(a * kFs); n < static_cast<int>(b * kFs); ++n) e += y[n] * y[n];
        return 10 * std::log10(e);
    };
    const double drop = windowDb(0.2, 0.3) - windowDb(2.95, 3.05);
    EXPECT_GT(drop, 55);
    EXPECT_LT(drop, 80);
}

struct Arrival {
    double low, high;
};

// Arrival times (energy centroids) of echo k of a 300 Hz and a 2500 Hz burst
// through a single-spring linear tank without the high-frequency loop.
std::vector<Arrival> burstArrivals(int echoes, double lowHz, double highHz) {
    Params p;
    p.springs = 1;
    p.hiMix = 0;
    const int n0 = 1000;
    const double sigma = 150;
    const int N = n0 + (echoes + 1) * 1584 + 4000;
    std::vector<double> ylo(N), yhi(N);
    Tank a = linearTank(p), b = linearTank(p);
    for (int n = 0; n < N; ++n) {
        ylo[n] = a.process(burst(n, lowHz, n0, sigma));
        yhi[n] = b.process(burst(n, highHz, n0, sigma));
    }
    std::vector<Arrival> r;
    const double wl = 2 * kPi * lowHz / kFs, wh = 2 * kPi * highHz / kFs;
    for (int k = 1; k <= echoes; ++k) {
        const double predLo = n0 + k * (1434 + 100 * sapGroupDelay(6, 0.6, wl));
        const double predHi = n0 + k * (1434 + 100 * sapGroupDelay(6, 0.6, wh));
        const int half = 700;
        r.push_back({energyCentroid(ylo, static_cast<int>(predLo) - half, static_cast<int>(predLo) + half) - n0,
                     energyCentroid(yhi, static_cast<int>(predHi) - half, static_cast<int>(predHi) + half) - n0});
    }
    return r;
}

TEST(SpringTankLinear, DispersiveChirpHighFrequenciesArriveLater) {
    const double lowHz = 300, highHz = 2500;
    const std::vector<Arrival> arr = burstArrivals(3, lowHz, highHz);
    const double wl = 2 * kPi * lowHz / kFs, wh = 2 * kPi * highHz / kFs;
    const double spreadPerPass = 100 * (sapGroupDelay(6, 0.6, wh) - sapGroupDelay(6, 0.6, wl));
    for (std::size_t k = 0; k < arr.size(); ++k) {
        const double lag = arr[k].high - arr[k].low;
        EXPECT_GT(lag, 0.85 * (k + 1) * spreadPerPass) << "echo " << k + 1;
        EXPECT_LT(lag, 1.15 * (k + 1) * spreadPerPass) << "echo " << k + 1;
    }
}

TEST(SpringTankLinear, EchoSpacingMatchesSpringDelays) {
    // Each spring alone: low-frequency echoes repeat at the spring's delay.
    for (int idx = 0; idx < 3; ++idx) {
        Params p;
        p.springs = 1;
        p.hiMix = 0;
        p.delay[0] = Params{}.delay[idx];
        Tank t = linearTank(p);
        const int n0 = 1000;
        const double sigma = 150;
        const double period = kFs * p.delay[0];
        const int N = static_cast<int>(n0 + 5 * period);
        std::vector<double> y(N);
        for (int n = 0; n < N; ++n) y[n] = t.process(burst(n, 200, n0, sigma));
        std::vector<double> c;
        for (int k = 1; k <= 4; ++k)
            c.push_back(energyCentroid(y, static_cast<int>(n0 + k * period - 500),
                                       static_cast<int>(n0 + k * period + 500)));
        const LoopTheory th = loopTheory(t.springs[0], 200);
        for (int k = 1; k < 4; ++k) {
            const double spacing = c[k] - c[k - 1];
            EXPECT_NEAR(spacing, th.period, 1.0) << "delay " << p.delay[0];
            EXPECT_NEAR(spacing, period, 0.01 * period) << "delay " << p.delay[0];
        }
    }
    // The default two-spring tank shows both first echoes at 33 and 37 ms.
    Tank t = linearTank(Params{});
    const int n0 = 500;
    std::vector<double> y(4000);
    for (int n = 0; n < 4000; ++n) y[n] = t.process(burst(n, 200, n0, 40));
    auto energyAround = [&](double centre) {
        double e = 0;
        for (int n = static_cast<int>(centre) - 30; n < static_cast<int>(centre) + 30; ++n) e += y[n] * y[n];
        return e;
    };
    const double e33 = energyAround(n0 + 0.033 * kFs), e37 = energyAround(n0 + 0.037 * kFs);
    const double between = energyAround(n0 + 0.035 * kFs), before = energyAround(n0 + 0.029 * kFs);
    EXPECT_GT(e33, 4 * between);
    EXPECT_GT(e37, 4 * between);
    EXPECT_GT(e33, 100 * before);
}

// ---------------------------------------------------------------- nonlinear mode

TEST(SpringTankNonlinear, StrengthMappingCoefficients) {
    struct Row {
        const char* label;
        double x;
        double R, O, Q, U, S, inLimit;
    };
    const Params p;
    const Row rows[] = {
        {"5 (base values)", 5, 0.019, 0.019, 0.03, 0.1, 0.038, 0.08},
        {"10", 10, 0.0095, 0.0011875, 0.12, 0.3, 0.019, 0.08},
        {"15 (clamped to 10)", 15, 0.0095, 0.0011875, 0.12, 0.3, 0.019, 0.08},
        {"2.5 (k = -0.5)", 2.5, 0.019 * 4, 0.019 * 4, 0.03 / std::sqrt(2.0), 0.1 / std::sqrt(2.0), 0.038 * 4,
         0.08 * 2},
        {"7.5 (k = 0.5)", 7.5, 0.019 / std::sqrt(2.0), 0.019 / 4, 0.06, 0.1 * std::sqrt(3.0),
         0.038 / std::sqrt(2.0), 0.08},
    };
    for (const Row& r : rows) {
        Tank t;
        t.setup(kFs, p, false, 5);
        ASSERT_TRUE(t.nlActive);
        t.setStrength(r.x);
        EXPECT_TRUE(t.nlActive) << r.label;
        for (const Spring& s : t.springs) {
            EXPECT_NEAR(s.R, r.R, 1e-15) << r.label;
            EXPECT_NEAR(s.O, r.O, 1e-15) << r.label;
            EXPECT_NEAR(s.Q, r.Q, 1e-15) << r.label;
            EXPECT_NEAR(s.U, r.U, 1e-15) << r.label;
            EXPECT_NEAR(s.S, r.S, 1e-15) << r.label;
        }
        EXPECT_NEAR(t.inLimitNow, r.inLimit, 1e-15) << r.label;
    }
}

TEST(SpringTankNonlinear, SetupFollowsLinearFlagAndNonlinearity) {
    Tank t;
    t.setup(kFs, Params{}, false, 10);
    EXPECT_TRUE(t.nlActive);
    EXPECT_NEAR(t.springs[0].Q, 0.12, 1e-15);
    t.setup(kFs, Params{}, true, 10);
    EXPECT_FALSE(t.nlActive);
    EXPECT_EQ(t.springs[0].Q, 0.03);
    t.setup(kFs, Params{}, false, 0);
    EXPECT_FALSE(t.nlActive);
}

TEST(SpringTankNonlinear, StrengthZeroSwitchesOffWithoutTouchingCoefficients) {
    Tank t;
    t.setup(kFs, Params{}, false, 10);
    for (int n = 0; n < 2000; ++n) t.process(0.05 * std::sin(n * 0.05));
    const Spring before = t.springs[1];
    const double limitBefore = t.inLimitNow;
    t.setStrength(0);
    EXPECT_FALSE(t.nlActive);
    EXPECT_EQ(t.springs[1].R, before.R);
    EXPECT_EQ(t.springs[1].O, before.O);
    EXPECT_EQ(t.springs[1].Q, before.Q);
    EXPECT_EQ(t.springs[1].U, before.U);
    EXPECT_EQ(t.springs[1].S, before.S);
    EXPECT_EQ(t.inLimitNow, limitBefore);
    t.setStrength(-3);
    EXPECT_FALSE(t.nlActive);
    EXPECT_EQ(t.springs[1].Q, before.Q);

    // The linear path ignores the coefficients: from cleared state it runs
    // exactly like a tank that was always linear.
    t.clear();
    Tank ref = linearTank(Params{});
    for (int n = 0; n < 6000; ++n) {
        const double d = n < 500 ? std::sin(n * 0.1) : 0.0;
        ASSERT_EQ(t.process(d), ref.process(d)) << "sample " << n;
    }
}

TEST(SpringTankNonlinear, InputFarAboveLimitIsLimitedBeforeFiltering) {
    Tank a, b;
    a.setup(kFs, Params{}, false, 5);
    b.setup(kFs, Params{}, false, 5);
    ASSERT_EQ(a.inLimitNow, 0.08);
    for (int n = 0; n < 20000; ++n) {
        const double s = (n / 200) % 2 ? -1.0 : 1.0;  // square wave
        const double ya = a.process(s * 100.0);
        const double yb = b.process(s * 1e6);
        ASSERT_EQ(ya, yb) << "sample " << n;  // both inputs limit to exactly +-inLimitNow
        ASSERT_TRUE(std::isfinite(ya));
        // What entered the input high-pass of every spring is the limited value.
        for (const Spring& sp : a.springs) ASSERT_EQ(sp.hpInPrev, s * 0.08) << "sample " << n;
    }
    // At strength 2.5 the limit is 0.16 A.
    Tank c;
    c.setup(kFs, Params{}, false, 2.5);
    c.process(-50.0);
    EXPECT_NEAR(c.springs[0].hpInPrev, -0.16, 1e-15);
}

TEST(SpringTankNonlinear, StaysBoundedAndLoadsTheDriveCoil) {
    Tank t;
    t.setup(kFs, Params{}, false, 10);
    double peak = 0, emfPeak = 0;
    for (int n = 0; n < 3 * 48000; ++n) {
        const double y = t.process(2.0 * std::sin(2 * kPi * 110 * n / kFs));
        ASSERT_TRUE(std::isfinite(y));
        ASSERT_TRUE(std::isfinite(t.backEmfOut));
        peak = std::max(peak, std::fabs(y));
        emfPeak = std::max(emfPeak, std::fabs(t.backEmfOut));
    }
    EXPECT_GT(emfPeak, 0.0);
    EXPECT_LT(peak, 1.0);
    // The envelope shortened the delay read: env is nonzero after loud input.
    EXPECT_GT(t.springs[0].env, 0.0);
}

TEST(SpringTankNonlinear, EnvelopeShortensTheEcho) {
    // A loud sustained tone through the nonlinear tank: the envelope shortens
    // the loop delay by up to Q (12 % at strength 10), so the first echo of a
    // burst played on top arrives earlier than in the linear tank.
    Params p;
    p.springs = 1;
    p.hiMix = 0;
    Tank lin = linearTank(p);
    Tank nl;
    nl.setup(kFs, p, false, 10);
    const int n0 = 1000;
    std::vector<double> yl(5000), yn(5000);
    for (int n = 0; n < 5000; ++n) {
        const double d = 0.5 * burst(n, 300, n0, 150);
        yl[n] = lin.process(d);
        yn[n] = nl.process(d);
    }
    const double cl = energyCentroid(yl, 2000, 3300), cn = energyCentroid(yn, 1800, 3300);
    EXPECT_LT(cn, cl - 20);
}

// ---------------------------------------------------------------- state and real time

TEST(SpringTankState, ClearRestoresFreshBehaviour) {
    for (bool linear : {true, false}) {
        Tank t, fresh;
        t.setup(kFs, Params{}, linear, 7);
        fresh.setup(kFs, Params{}, linear, 7);
        for (int n = 0; n < 10000; ++n) t.process(0.1 * std::sin(n * 0.03));
        t.clear();
        EXPECT_EQ(t.out, 0.0);
        EXPECT_EQ(t.backEmfOut, 0.0);
        for (const Spring& s : t.springs) {
            EXPECT_EQ(s.pos, 0);
            EXPECT_EQ(s.posHi, 0);
            EXPECT_EQ(s.env, 0.0);
            EXPECT_EQ(s.fbState, 0.0);
            EXPECT_EQ(s.loadState, 0.0);
            EXPECT_EQ(s.chain.pos, 0);
        }
        for (int n = 0; n < 5000; ++n) {
            const double d = 0.2 * std::sin(n * 0.07);
            ASSERT_EQ(t.process(d), fresh.process(d)) << (linear ? "linear" : "nonlinear") << " sample " << n;
            ASSERT_EQ(t.backEmfOut, fresh.backEmfOut);
        }
    }
}

TEST(SpringTankState, ProcessAllocatesNothing) {
    for (bool linear : {true, false}) {
        Tank t;
        t.setup(kFs, Params{}, linear, 5);
        double acc = 0;
        vextest::AllocationScope scope;
        for (int n = 0; n < 48000; ++n) acc += t.process(0.1 * std::sin(n * 0.01));
        t.setStrength(8);
        for (int n = 0; n < 1000; ++n) acc += t.process(0.1);
        t.clear();
        EXPECT_EQ(scope.count(), 0u) << (linear ? "linear" : "nonlinear");
        EXPECT_TRUE(std::isfinite(acc));
    }
}

}  // namespace
