// Independent evidence that the kernel is right:
// - linear circuits (RC, RLC with a two-winding transformer) against the
//   bilinear recurrence of their transfer function, derived and run here
//   without the DK machinery;
// - steady-state sine response of the runner against dk::acResponse, also
//   near Nyquist where the two differ exactly by the bilinear warping;
// - a diode clipper against a fine-step RK4 integration of its ODE;
// - a power-amplifier-shaped circuit: convergence and no heap allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dk/ac.h"
#include "dk/compiler.h"
#include "dk/denormals.h"
#include "dk/runner.h"
#include "tests/dk/pa_shape.h"
#include "tests/support/alloc_counter.h"

namespace {

using C = std::complex<double>;
using Poly = std::vector<double>;  // coefficients, ascending powers
constexpr double kPi = 3.14159265358979323846;

Poly mul(const Poly& a, const Poly& b) {
    Poly r(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) r[i + j] += a[i] * b[j];
    return r;
}

// Bilinear transform of N(s)/D(s) (same length = order + 1): substitutes
// s = K (1 - z^-1) / (1 + z^-1), K = 2 fs, and returns (b, a) in z^-1.
std::pair<Poly, Poly> bilinear(const Poly& N, const Poly& D, double fs) {
    const int order = static_cast<int>(D.size()) - 1;
    const double K = 2.0 * fs;
    Poly b(order + 1, 0.0), a(order + 1, 0.0);
    for (int k = 0; k <= order; ++k) {
        Poly term{1.0};
        for (int q = 0; q < k; ++q) term = mul(term, {K, -K});
        for (int q = k; q < order; ++q) term = mul(term, {1.0, 1.0});
        for (int q = 0; q <= order; ++q) {
            b[q] += (k < static_cast<int>(N.size()) ? N[k] : 0.0) * term[q];
            a[q] += D[k] * term[q];
        }
    }
    return {b, a};
}

// Direct-form recurrence y[n] = (sum b u - sum_{k>0} a y) / a0.
std::vector<double> filter(const std::pair<Poly, Poly>& ba, const std::vector<double>& u) {
    const Poly& b = ba.first;
    const Poly& a = ba.second;
    std::vector<double> y(u.size(), 0.0);
    for (std::size_t n = 0; n < u.size(); ++n) {
        double s = 0.0;
        for (std::size_t k = 0; k < b.size() && k <= n; ++k) s += b[k] * u[n - k];
        for (std::size_t k = 1; k < a.size() && k <= n; ++k) s -= a[k] * y[n - k];
        y[n] = s / a[0];
    }
    return y;
}

std::vector<double> run(dk::Runner& r, const std::vector<double>& u) {
    std::vector<double> y(u.size());
    for (std::size_t n = 0; n < u.size(); ++n) r.step(&u[n], &y[n]);
    return y;
}

double maxAbs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

double maxDiff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (std::size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
    return m;
}

// --- the two linear circuits and their analog transfer functions -----------

struct Linear {
    const char* label;
    dk::Net net;
    Poly N, D;  // H(s) = N(s) / D(s)
    int outNode;
};

Linear rc() {
    const double R = 1000, Cap = 100e-9;
    Linear l{"RC", {}, {}, {}, 0};
    l.net.src("in", 1e-3, 0);
    l.net.r("in", "o", R);
    l.net.c("o", "0", Cap);
    l.net.out("o", "0");
    const double Rt = R + 1e-3;
    l.N = {1.0, 0.0};
    l.D = {1.0, Rt * Cap};
    l.outNode = l.net.n("o");
    return l;
}

// Primary L1 driven through R1; secondary L2 (mutual M) loaded by C || R2.
// With i1, i2 the winding currents and Y2 = sC + 1/R2:
// H = Vs / Vin = s M R2 / [(R1 + s L1)(R2 + s L2 (1 + s C R2)) - s^2 M^2 (1 + s C R2)].
Linear rlcTransformer() {
    const double R1 = 100, L1 = 1.0, L2 = 0.25, k = 0.95, M = k * std::sqrt(L1 * L2), Cap = 1e-6, R2 = 1000;
    Linear l{"RLC transformer", {}, {}, {}, 0};
    l.net.src("p", R1, 0);
    l.net.coupled({{"p", "0"}, {"s", "0"}}, dk::Mat{2, 2, {L1, M, M, L2}});
    l.net.c("s", "0", Cap);
    l.net.r("s", "0", R2);
    l.net.out("s", "0");
    l.N = {0.0, M * R2, 0.0, 0.0};
    l.D = {R1 * R2, R1 * L2 + L1 * R2, R1 * L2 * Cap * R2 + L1 * L2 - M * M, (L1 * L2 - M * M) * Cap * R2};
    l.outNode = l.net.n("s");
    return l;
}

TEST(Evidence, LinearCircuitsEqualBilinearRecurrence) {
    const double fs = 48000;
    for (Linear l : {rc(), rlcTransformer()}) {
        const auto ba = bilinear(l.N, l.D, fs);
        std::vector<double> step(4800, 1.0), sine(4800);
        step[0] = 1.0;
        for (std::size_t n = 0; n < sine.size(); ++n) sine[n] = std::sin(2 * kPi * 1234.5 * n / fs) + 0.3 * std::sin(2 * kPi * 9000 * n / fs);
        for (const auto* u : {&step, &sine}) {
            dk::Runner r;
            r.set(dk::compile(l.net, fs));
            const std::vector<double> y = run(r, *u);
            const std::vector<double> ref = filter(ba, *u);
            EXPECT_GT(maxAbs(ref), 0.05) << l.label;
            EXPECT_LT(maxDiff(y, ref), 1e-9 * maxAbs(ref)) << l.label << (u == &step ? " step" : " sine");
            EXPECT_EQ(r.stats().fails, 0);
        }
    }
}

// Steady-state response at f of a runner: demodulated over exactly f whole
// cycles (one second) after a half-second warm-up.
C measure(const dk::Net& net, double fs, double f) {
    dk::Runner r;
    r.set(dk::compile(net, fs));
    const int warm = static_cast<int>(fs / 2), N = static_cast<int>(fs);
    double y;
    for (int n = 0; n < warm; ++n) {
        const double u = std::sin(2 * kPi * f * n / fs);
        r.step(&u, &y);
    }
    C Y = 0, U = 0;
    for (int n = warm; n < warm + N; ++n) {
        const double ph = 2 * kPi * f * n / fs;
        const double u = std::sin(ph);
        r.step(&u, &y);
        const C e = std::polar(1.0, -ph);
        Y += y * e;
        U += u * e;
    }
    return Y / U;
}

TEST(Evidence, SteadyStateSineMatchesAcResponse) {
    const double fs = 48000;
    for (const Linear& l : {rc(), rlcTransformer()}) {
        for (double f : {50.0, 300.0, 1000.0, 5000.0, 15000.0, 20000.0, 22000.0, 23500.0}) {
            const C h = measure(l.net, fs, f);
            // the trapezoidal rule maps analog frequency fa to f = fs/pi atan(pi fa / fs):
            const double fw = fs / kPi * std::tan(kPi * f / fs);
            const C hw = dk::acResponse(l.net, {}, {}, fw, 0, l.outNode, 0);
            const C ha = dk::acResponse(l.net, {}, {}, f, 0, l.outNode, 0);
            // two methods, one answer: amplitude and phase
            EXPECT_NEAR(std::abs(h), std::abs(hw), 1e-7 * std::abs(hw) + 1e-12) << l.label << " " << f;
            EXPECT_NEAR(std::arg(h), std::arg(hw), 1e-7) << l.label << " " << f;
            if (f <= 1000) {
                // far below Nyquist the warping is small: agreement with the unwarped response
                EXPECT_LT(std::abs(h - ha), 0.01 * std::abs(ha)) << l.label << " " << f;
            }
            if (f >= 20000) {
                // near the warping limit the runner differs from the analog response
                // by the known warping, not by chance
                EXPECT_GT(std::abs(h - ha), 0.1 * std::abs(ha)) << l.label << " " << f;
            }
        }
    }
}

// --- diode clipper against a fine-step RK4 solution -------------------------

// Antiparallel pair of 1N4148-like diodes (Is = 2.52 nA, n Vt = 45.3 mV),
// each continued linearly beyond 40 n Vt so that a Newton overshoot stays finite.
double diodeOne(double v, double& g) {
    const double Is = 2.52e-9, nVt = 0.0453, t = v / nVt;
    const double e = std::exp(std::min(t, 40.0));
    g = Is * e / nVt;
    return Is * (e * (t > 40.0 ? 1.0 + t - 40.0 : 1.0) - 1.0);
}

double diodeI(double v) {
    double g1, g2;
    return diodeOne(v, g1) - diodeOne(-v, g2);
}

void diodeDev(const dk::Dev&, const double* v, double* i, double* J) {
    double g1, g2;
    i[0] = diodeOne(v[0], g1) - diodeOne(-v[0], g2);
    J[0] = g1 + g2;
}

std::vector<double> runClipper(double fs, double A, double f, int n, int* worstIters, int* maxSweeps) {
    dk::Net net;
    net.src("in", 1e3, 0);
    net.c("in", "0", 1e-8);
    net.port("in", "0");
    net.out("in", "0");
    dk::Runner r;
    r.devs = {dk::Dev{}};
    r.devFn = &diodeDev;
    r.set(dk::compile(net, fs));
    std::vector<double> y(n);
    *worstIters = 0;
    *maxSweeps = 0;
    for (int k = 0; k < n; ++k) {
        const double u = A * std::sin(2 * kPi * f * k / fs);
        r.step(&u, &y[k]);
        *worstIters = std::max(*worstIters, r.stats().iters);
        *maxSweeps = std::max(*maxSweeps, r.stats().sweeps);
        EXPECT_LT(r.stats().sweeps, r.options().maxSweeps) << "sample " << k << " did not converge in phase 1";
    }
    EXPECT_EQ(r.stats().fails, 0);
    return y;
}

TEST(Evidence, DiodeClipperAgainstFineSolution) {
    const double fs = 48000, A = 5.0, f = 1000.0, R = 1e3, Cap = 1e-8;
    const int n = 960;  // 20 ms
    // RK4 of C dv/dt = (u(t) - v)/R - i_d(v) with sub steps per sample
    auto dvdt = [&](double t, double v) { return ((A * std::sin(2 * kPi * f * t) - v) / R - diodeI(v)) / Cap; };
    auto rk4 = [&](int sub) {
        const double h = 1.0 / (fs * sub);
        std::vector<double> out(n);
        double v = 0;
        out[0] = 0;
        for (int k = 1; k < n; ++k) {
            for (int s = 0; s < sub; ++s) {
                const double t = ((k - 1) * sub + s) * h;
                const double k1 = dvdt(t, v), k2 = dvdt(t + h / 2, v + h / 2 * k1),
                             k3 = dvdt(t + h / 2, v + h / 2 * k2), k4 = dvdt(t + h, v + h * k3);
                v += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
            }
            out[k] = v;
        }
        return out;
    };
    const std::vector<double> ref = rk4(1024);
    // the reference itself is converged: halving its step changes it by < 1 uV
    EXPECT_LT(maxDiff(ref, rk4(512)), 1e-6);
    int iters48, sw48, iters192, sw192;
    const std::vector<double> y48 = runClipper(fs, A, f, n, &iters48, &sw48);
    const std::vector<double> y192 = runClipper(4 * fs, A, f, 4 * n, &iters192, &sw192);
    EXPECT_LE(iters48, 12);
    EXPECT_LE(iters192, 12);
    double e48 = 0, e192 = 0;
    for (int k = 0; k < n; ++k) {
        e48 = std::max(e48, std::fabs(y48[k] - ref[k]));
        e192 = std::max(e192, std::fabs(y192[4 * k] - ref[k]));
    }
    const double peak = maxAbs(ref);
    EXPECT_GT(peak, 0.5);
    EXPECT_LT(peak, 0.9);  // clipped, far below the 5 V drive
    // at 48 kHz the trapezoidal rule rings briefly at the clipping corners
    // (the clipped node's time constant is far below one sample)
    EXPECT_LT(e48, 0.1 * peak);
    // second-order convergence: four times the rate, about sixteen times less error
    EXPECT_LT(e192, e48 / 8);
    EXPECT_LT(e192, 0.005 * peak);
    RecordProperty("err48", std::to_string(e48));
    RecordProperty("err192", std::to_string(e192));
}

// --- the power-amplifier-shaped circuit -------------------------------------

TEST(Evidence, PowerAmpShapeConvergesWithoutAllocation) {
    dk::ScopedFlushDenormals ftz;
    const double fs = 48000;
    dkshape::Circuit c = dkshape::build();
    dk::Runner r;
    dkshape::setup(r, c, dk::compile(c.net, fs));
    EXPECT_EQ(r.sys.nx, 24);
    EXPECT_EQ(r.sys.nu, 6);
    EXPECT_EQ(r.sys.np, 13);
    ASSERT_EQ(r.groupCount(), 2);
    EXPECT_EQ(r.group(0).ports.size(), 11u);
    EXPECT_EQ(r.group(1).ports.size(), 2u);
    double u[6], y[6];
    long k = 0;
    // settle for a second
    for (; k < 48000; ++k) {
        dkshape::inputs(fs, k, 0.0, u);
        r.step(u, y);
        ASSERT_TRUE(std::isfinite(y[0])) << k;
    }
    EXPECT_GT(y[3], 200.0);  // rails came up
    const int failsBefore = r.stats().fails;
    const auto f0 = r.stats().nFactor, r0 = r.stats().nReuse;
    int phase1 = 0;
    vextest::AllocationScope scope;
    for (int s = 0; s < 9600; ++s, ++k) {
        dkshape::inputs(fs, k, 2.0 * std::sin(2 * kPi * 440.0 * k / fs), u);
        r.step(u, y);
        if (r.stats().sweeps < r.options().maxSweeps) ++phase1;
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(r.stats().fails, failsBefore);
    EXPECT_EQ(phase1, 9600);
    EXPECT_GT(r.stats().nReuse - r0, 0);
    EXPECT_GT(r.stats().nFactor - f0, 0);
    // the solution is a fixed point: v = p + K i within tol
    for (int j = 0; j < r.sys.np; ++j) {
        double ref = r.ports().p[j];
        for (int q = 0; q < r.sys.np; ++q) ref += r.sys.Mpp.at(j, q) * r.i[q];
        EXPECT_NEAR(r.v[j], ref, 2 * r.options().tol) << j;
    }
    EXPECT_GT(std::fabs(y[1]), 1.0);  // the output stage swings
}

// No allocation in every phase of step, including the whole-system and rescue phases.
TEST(Evidence, NoAllocationInAnyPhase) {
    dk::Net net;
    net.src("in", 1e3, 0);
    net.c("in", "0", 1e-8);
    net.port("in", "0");
    net.out("in", "0");
    for (int mode = 0; mode < 3; ++mode) {
        dk::Options o;
        o.damped = mode == 2;
        o.reuseAll = mode == 1;
        if (mode >= 1) o.maxSweeps = 0;
        if (mode == 2) o.maxFull = 0;
        dk::Runner r(o);
        r.devs = {dk::Dev{}};
        r.devFn = &diodeDev;
        r.set(dk::compile(net, 48000));
        double y;
        vextest::AllocationScope scope;
        for (int k = 0; k < 2000; ++k) {
            const double u = 5.0 * std::sin(2 * kPi * 1000.0 * k / 48000.0);
            r.step(&u, &y);
        }
        EXPECT_EQ(scope.count(), 0u) << mode;
    }
}

}  // namespace
