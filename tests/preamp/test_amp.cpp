// The sectioned nonlinear preamp against independent evidence: its DC
// operating point against the whole preamp solved as one circuit, its
// small-signal gain against the linearised network's AC response, and its
// behaviour at rest, when overdriven and while blending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "dk/dense.h"
#include "preamp/amp.h"
#include "linear/lin_net.h"
#include "linear/small_signal.h"

namespace {

const double kPi = 3.14159265358979323846;

// The plug-in's default knob positions (Log 15 % taper).
vex::Setting defaultKnobs(int tube) {
    vex::Setting s;
    s.vol1 = s.vol2 = s.level1 = vex::potTaper(5.5, 0);
    s.treble = s.bass = s.master = vex::potTaper(8, 0);
    s.middle = 0.15;
    for (int& t : s.tube) t = tube;
    return s;
}

// ---------------------------------------------------------------------------
// The whole preamp at DC as one nodal circuit: capacitors open, supplies and
// the input as fixed voltages, every valve current (plates, grids, the
// cathode follower) as a device between its electrodes. Solved by a plain
// damped Newton iteration on all node voltages with a finite-difference
// Jacobian, so nothing is shared with the sectioned solver but the valve laws.
class MergedDc {
public:
    explicit MergedDc(const vex::Setting& s) {
        const vex::Parts p;
        const vex::SwitchR sw = vex::switchElements(p, s);
        for (int i = 0; i < 3; ++i) tube_[i] = &vex::tubeOf(s.tube[i]);
        fixV("U1", vex::UB[0]);
        fixV("U2", vex::UB[1]);
        fixV("U3", vex::UB[2]);
        fixV("U4", vex::UB[3]);
        r("g1", "0", p.rIn);  // the input jack at 0 V
        stage("g1", "p1", "k1", "U1", 2700, 0);
        r("t1", "0", sw.chT1);
        r("t1", "g2", (1 - s.vol1) * p.potVol1);
        r("g2", "0", s.vol1 * p.potVol1);
        stage("g2", "p2", "k2", "U2", 2700, 0);
        r("t2", "0", 1e12);  // the LOW jack link to its grounded input
        r("t2", "w2", (1 - s.vol2) * p.potVol2);
        r("w2", "0", s.vol2 * p.potVol2);
        r("w2", "g3", 68e3);
        stage("g3", "p3", "k3", "U3", 10e3, 1);
        r("g4", "0", 470e3);
        stage("g4", "p4", "k4", "U4", 820, 1);
        triode("p4", "U4", "k5", 2);  // cathode follower, plate at the supply
        r("k5", "0", 100e3);
        r("g6", "0", 1e6);
        stage("g6", "p6", "k6", "U4", 820, 2);
        r("W3", "0", 1e6);
    }

    bool solve() {
        const int n = int(names_.size());
        for (int it = 0; it < 200; ++it) {
            std::vector<double> f = kcl(V_);
            std::vector<double> J(size_t(n) * n);
            for (int c = 0; c < n; ++c) {
                std::vector<double> Vp = V_;
                Vp[c] += 1e-6;
                const std::vector<double> fp = kcl(Vp);
                for (int rr = 0; rr < n; ++rr) J[rr * n + c] = (fp[rr] - f[rr]) / 1e-6;
            }
            std::vector<int> piv(n);
            if (!dk::luAny(n, J.data(), piv.data())) return false;
            for (double& v : f) v = -v;
            dk::lusAny(n, J.data(), piv.data(), f.data());
            double m = 0;
            for (double d : f) m = std::max(m, std::fabs(d));
            const double h = m > 5 ? 5 / m : 1;
            for (int k = 0; k < n; ++k) V_[k] += h * f[k];
            if (m < 1e-9) return true;
        }
        return false;
    }

    double v(const std::string& name) const {
        if (name == "0") return 0;
        auto f = fixed_.find(name);
        return f != fixed_.end() ? f->second : V_[idx_.at(name)];
    }

private:
    struct Res {
        std::string a, b;
        double g;
    };
    struct Dev {
        std::string g, p, k;
        int valve;
        bool grid;  // grid current g->k instead of plate current p->k
    };

    void fixV(const std::string& n, double v) { fixed_[n] = v; }
    void node(const std::string& n) {
        if (n == "0" || fixed_.count(n) || idx_.count(n)) return;
        idx_[n] = int(names_.size());
        names_.push_back(n);
        V_.push_back(n[0] == 'p' ? 150.0 : n[0] == 'k' ? 1.5 : 0.0);
    }
    void r(const std::string& a, const std::string& b, double ohms) {
        node(a);
        node(b);
        res_.push_back({a, b, 1 / ohms});
    }
    void triode(const std::string& g, const std::string& p, const std::string& k, int valve) {
        node(g);
        node(p);
        node(k);
        devs_.push_back({g, p, k, valve, false});
        devs_.push_back({g, g, k, valve, true});
    }
    void stage(const std::string& g, const std::string& p, const std::string& k, const std::string& supply,
               double rk, int valve) {
        r(supply, p, 100e3);
        r(k, "0", rk);
        triode(g, p, k, valve);
    }
    double at(const std::vector<double>& V, const std::string& n) const {
        if (n == "0") return 0;
        auto f = fixed_.find(n);
        return f != fixed_.end() ? f->second : V[idx_.at(n)];
    }
    // Current leaving every free node.
    std::vector<double> kcl(const std::vector<double>& V) const {
        std::vector<double> f(V.size(), 0.0);
        auto leave = [&](const std::string& n, double i) {
            auto it = idx_.find(n);
            if (it != idx_.end()) f[it->second] += i;
        };
        for (const Res& e : res_) {
            const double i = e.g * (at(V, e.a) - at(V, e.b));
            leave(e.a, i);
            leave(e.b, -i);
        }
        for (const Dev& d : devs_) {
            const vex::Tube& t = *tube_[d.valve];
            const double vgk = at(V, d.g) - at(V, d.k);
            double i;
            if (d.grid) {
                double ig, dig;
                b15::gridCurrent(vgk, ig, dig);
                i = ig * t.gridScale;
            } else {
                double out[3];
                t.tube(vgk, at(V, d.p) - at(V, d.k), out);
                i = out[0];
            }
            leave(d.p, i);
            leave(d.k, -i);
        }
        return f;
    }

    const vex::Tube* tube_[3];
    std::map<std::string, double> fixed_;
    std::map<std::string, int> idx_;
    std::vector<std::string> names_;
    std::vector<double> V_;
    std::vector<Res> res_;
    std::vector<Dev> devs_;
};

struct Probe {
    const char* node;
    int sec, row;
};
constexpr Probe kProbes[] = {{"g1", 0, 0}, {"p1", 1, 0}, {"k1", 1, 1}, {"g2", 1, 2}, {"p2", 2, 0}, {"k2", 2, 1},
                             {"g3", 2, 2}, {"p3", 3, 0}, {"k3", 3, 1}, {"g4", 3, 2}, {"p4", 4, 0}, {"k4", 4, 1},
                             {"k5", 4, 2}, {"g6", 4, 3}, {"p6", 4, 4}, {"k6", 4, 5}, {"W3", 4, 6}};

class DcPoint : public ::testing::TestWithParam<int> {};

TEST_P(DcPoint, SectionedEqualsMergedCircuit) {
    const int tube = GetParam();
    const vex::Setting s = defaultKnobs(tube);
    vex::Amp a;
    a.rate = 96000;
    a.os = 2;
    a.init(vex::Parts{}, s);
    MergedDc merged(s);
    ASSERT_TRUE(merged.solve());
    for (const Probe& p : kProbes) {
        const double sectioned = a.secsDC[p.sec].v[p.row];
        EXPECT_NEAR(sectioned, merged.v(p.node), 2e-3) << p.node;
    }
    // The stages sit where a grid-leak biased preamp does: cathode above grid.
    for (double b : a.biasDC) EXPECT_LT(b, -0.5);
}

INSTANTIATE_TEST_SUITE_P(ValveTypes, DcPoint, ::testing::Values(0, 1, 2, 3, 4));

// ---------------------------------------------------------------------------

// Peak of the preamp output for a 1 kHz sine of peak amp, after 0.1 s.
double sinePeak(vex::Amp& a, double amp, double fs) {
    double peak = 0;
    for (int n = 0; n < int(0.2 * fs); ++n) {
        const double y = a.sample(amp * std::sin(2 * kPi * 1000 * n / fs));
        if (n == int(0.1 * fs)) std::fill(a.drive, a.drive + 5, 0.0);
        if (n > 0.1 * fs) peak = std::max(peak, std::fabs(y));
    }
    return peak;
}

TEST(Amp, SilentInputStaysAtZero) {
    for (int tube : {0, 3}) {
        vex::Amp a;
        a.rate = 96000;
        a.init(vex::Parts{}, defaultKnobs(tube));
        double worst = 0;
        for (int n = 0; n < 20000; ++n) worst = std::max(worst, std::fabs(a.sample(0.0)));
        EXPECT_LT(worst, 1e-6) << "valve type " << tube;
        for (double d : a.drive) EXPECT_LT(d, 1e-6);
    }
}

// A quiet sine sees the valves as their small-signal models: the gain equals
// the AC response of the linearised preamp at the same operating point.
TEST(Amp, QuietSineGainMatchesSmallSignalNetwork) {
    const double fs = 96000;
    for (int tube : {0, 3}) {
        const vex::Setting s = defaultKnobs(tube);
        const auto ss = vex::smallSignal(vex::Parts{}, s, fs);
        const vex::LinNet net = vex::netLin(vex::Parts{}, s, fs, &ss);
        const double expected = std::abs(vex::responseAt(net, 1000, "W3"));
        vex::Amp a;
        a.rate = fs;
        a.init(vex::Parts{}, s);
        const double gain = sinePeak(a, 1e-4, fs) / 1e-4;
        EXPECT_NEAR(20 * std::log10(gain / expected), 0.0, 0.3) << "valve type " << tube << " gain " << gain;
        EXPECT_GT(gain, 10.0);
    }
}

// With both volumes nearly closed, V101A is the stage that meets grid
// conduction first: its meter passes 1 when the input peak reaches its bias,
// and the output compresses far below the small-signal gain.
TEST(Amp, LoudInputClipsFirstStageAndMetersReportIt) {
    const double fs = 96000;
    vex::Setting s = defaultKnobs(0);
    s.vol1 = s.vol2 = 0.002;
    vex::Amp a;
    a.rate = fs;
    a.init(vex::Parts{}, s);
    const vex::Snapshot rest = a.snapshot();
    const double bias0 = std::fabs(a.biasDC[0]);
    const double quiet = sinePeak(a, 0.01, fs) / 0.01;
    int first = -1;
    double onset = 0;
    for (double amp = 0.1; amp < 20 && first < 0; amp *= 1.15) {
        a.initFrom(vex::Parts{}, s, rest);
        sinePeak(a, amp, fs);
        for (int k = 0; k < 5 && first < 0; ++k)
            if (a.drive[k] / std::fabs(a.biasDC[k]) > 1) first = k, onset = amp;
    }
    EXPECT_EQ(first, 0);
    EXPECT_NEAR(onset, bias0, 0.2 * bias0);
    a.initFrom(vex::Parts{}, s, rest);
    const double loud = sinePeak(a, 10 * bias0, fs) / (10 * bias0);
    EXPECT_LT(loud, 0.5 * quiet);
    EXPECT_GT(a.drive[0] / bias0, 2.0);
}

// The LOW jack drives "t2" behind V101B: the input network and the first two
// stages stay at rest while V102A onwards carry the signal.
TEST(Amp, LowJackBypassesTheFirstTwoStages) {
    const double fs = 96000;
    vex::Setting s = defaultKnobs(0);
    s.lowIn = 1;
    vex::Amp a;
    a.rate = fs;
    a.lowIn = true;
    a.init(vex::Parts{}, s);
    const double peak = sinePeak(a, 0.01, fs);
    EXPECT_GT(peak, 1e-3);
    EXPECT_LT(a.drive[0], 1e-9);
    EXPECT_LT(a.drive[1], 1e-6);
    EXPECT_GT(a.drive[2], 1e-4);
}

// The Jacobian residual() assembles from the device slopes is the derivative
// of the residual: central differences in every unknown of every section,
// at rest and while a loud input drives the grids into conduction.
TEST(Amp, JacobianMatchesFiniteDifferences) {
    const double fs = 96000;
    vex::Amp a;
    a.rate = fs;
    a.init(vex::Parts{}, defaultKnobs(3));
    for (int n = 0; n <= 2000; n += 50) {
        for (int k = 0; k < 50; ++k) a.sample(3.0 * std::sin(2 * kPi * 220 * (n + k) / fs));
        for (int i = 0; i < 5; ++i) {
            vex::Sec s = a.secs[i];
            const int nu = s.nUnk;
            const double vGrid = i == 0 ? 0.0 : a.secs[i - 1].v[i == 1 ? 0 : 2];
            auto residualAt = [&](const std::vector<double>& x) {
                s.x = x;
                for (int r = 0; r < s.nProbe; ++r) {
                    s.v[r] = s.vOpen[r];
                    for (int j = 0; j < nu; ++j) s.v[r] += s.K[r * nu + j] * x[j];
                }
                a.residual(s, vGrid);
                return s.F;
            };
            const std::vector<double> x0 = s.x;
            residualAt(x0);
            const std::vector<double> J = s.J;
            const double h = 1e-10;  // amperes: tens of microvolts at the probes
            for (int j = 0; j < nu; ++j) {
                std::vector<double> xp = x0, xm = x0;
                xp[j] += h;
                xm[j] -= h;
                const std::vector<double> Fp = residualAt(xp), Fm = residualAt(xm);
                for (int r = 0; r < nu; ++r) {
                    const double fd = (Fp[r] - Fm[r]) / (2 * h);
                    EXPECT_NEAR(J[r * nu + j], fd, 1e-5 * std::max(1.0, std::fabs(fd)))
                        << "sample " << n << " section " << i << " J[" << r << "][" << j << "]";
                }
            }
        }
    }
}

// Every sample leaves each section's device equations satisfied to the
// order of the solver's tolerance (1 nA), also where the last Newton step
// was taken without a new evaluation: a small step in the currents can still
// move a probe by tens of millivolts, where a conducting grid's curvature
// leaves a residual a hundred times larger. Quiet and grid-conducting input.
TEST(Amp, EverySampleSolvesItsSections) {
    const double fs = 96000;
    for (double amp : {0.05, 3.0}) {
        vex::Amp a;
        a.rate = fs;
        a.init(vex::Parts{}, defaultKnobs(0));
        double worst = 0;
        for (int n = 0; n < 4000; ++n) {
            // The grid laws read the next stage's cathode voltage of the
            // sample before: evaluate them with the values the solves saw.
            double vkSeen[4], vkNew[4];
            std::copy(a.vk, a.vk + 4, vkSeen);
            a.sample(amp * std::sin(2 * kPi * 220 * n / fs));
            std::copy(a.vk, a.vk + 4, vkNew);
            std::copy(vkSeen, vkSeen + 4, a.vk);
            for (int i = 0; i < 5; ++i) {
                vex::Sec s = a.secs[i];
                const int nu = s.nUnk;
                for (int r = 0; r < s.nProbe; ++r) {
                    s.v[r] = s.vOpen[r];
                    for (int j = 0; j < nu; ++j) s.v[r] += s.K[r * nu + j] * s.x[j];
                }
                a.residual(s, i == 0 ? 0.0 : a.secs[i - 1].v[i == 1 ? 0 : 2]);
                for (int r = 0; r < nu; ++r) worst = std::max(worst, std::fabs(s.F[r]));
            }
            std::copy(vkNew, vkNew + 4, a.vk);
        }
        EXPECT_LT(worst, 4e-9) << "input peak " << amp << " V";
    }
}

// Retargeting to the very same circuit blends identical matrices: the output
// follows an untouched twin, and the blend ends at the 512th solver step.
TEST(Amp, BlendOfIdenticalMatricesChangesNothing) {
    const double fs = 48000;
    const vex::Setting s = defaultKnobs(0);
    vex::Amp a, b;
    a.rate = b.rate = fs;
    a.init(vex::Parts{}, s);
    b.init(vex::Parts{}, s);
    a.retarget(vex::Parts{}, s);
    for (int n = 0; n < 600; ++n) {
        if (a.blending && (a.blendCount++ & 31) == 31) a.blendNow();
        EXPECT_EQ(a.blending, n < 511) << n;
        const double x = 0.01 * std::sin(2 * kPi * 440 * n / fs);
        EXPECT_NEAR(a.sample(x), b.sample(x), 1e-9) << n;
    }
}

}  // namespace
