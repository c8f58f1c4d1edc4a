// The whole plug-in through its real clap_entry: every core kind heard with
// the reported latency, switches without clicks, knob turns without new
// cores, robustness against non-finite input, the stereo engines, state
// restore and the demo render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "clap/vex_params.h"
#include "tests/engine/plugin_session.h"
#include "tools/demo_riff.h"

namespace {

// The long acoustic checks render many seconds of the amp; under
// ThreadSanitizer each takes minutes. They check sound, not threads: the
// switch storm, sweep and hand-over tests drive the same threads there.
#if defined(__SANITIZE_THREAD__)
#define SKIP_LONG_RENDER_UNDER_TSAN() GTEST_SKIP() << "long render; its threads are covered by the real-time tests"
#else
#define SKIP_LONG_RENDER_UNDER_TSAN() (void)0
#endif

using namespace e2e;

// Renders compared sample by sample with other renders are made as a host
// bounces: a live host that stalls for a moment (a busy machine) makes the
// plug-in reset as after a stopped transport, and a live core switch is
// heard when its worker is done.
constexpr Mode BOUNCE = Mode::Offline;

// Largest sample-to-sample step in [from, to).
double maxStep(const std::vector<float>& y, size_t from, size_t to) {
    double m = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) m = std::max(m, double(std::fabs(y[i] - y[i - 1])));
    return m;
}

// First index from `from` on where the two differ, or a.size().
size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from) {
    for (size_t i = from; i < a.size(); ++i)
        if (a[i] != b[i]) return i;
    return a.size();
}

// Renders x with `start` in force from activation and `change` from sample
// at on.
std::vector<float> renderWithChange(const std::vector<float>& x, const Params& start, const Params& change,
                                    size_t at) {
    Session s(RATE, start, BOUNCE);
    EXPECT_TRUE(s.ok());
    if (!s.ok()) return {};
    std::vector<float> y = s.render(both({x.begin(), x.begin() + long(at)})).l;
    const std::vector<float> rest = s.render(both({x.begin() + long(at), x.end()}), change).l;
    y.insert(y.end(), rest.begin(), rest.end());
    return y;
}

TEST(PluginEndToEnd, EveryCoreKindLinesUpWithTheReportedLatency) {
    struct Kind {
        const char* name;
        Params params;
    };
    const Kind kinds[] = {{"nl1", {{P_OVERSAMPLING, 0}}},
                          {"nl2", {}},
                          {"nl2e", {{P_ECO, 1}}},
                          {"nl4", {{P_OVERSAMPLING, 2}}},
                          {"lin", {{P_DISTORTION, 0}}}};
    const size_t n = 9600, skip = 2400;
    const std::vector<float> x = bandNoise(n, 3e-3);
    for (double tap : {0.0, 1.0}) {
        std::vector<std::vector<float>> out;
        for (const Kind& k : kinds) {
            Params p = k.params;
            p[P_INPUT_REF] = 1;  // fixed: quiet stays quiet
            p[P_SIGNAL_TAP] = tap;
            Session s(RATE, p, BOUNCE);
            ASSERT_TRUE(s.ok());
            EXPECT_EQ(s.instance().latency().value_or(0), 31u);
            out.push_back(s.render(both(x)).l);
        }
        for (size_t m = 0; m < out.size(); ++m) {
            double c[7];
            for (int lag = -3; lag <= 3; ++lag) {
                double sum = 0;
                for (size_t i = skip; i + 3 < n; ++i) sum += double(out[1][i]) * out[m][size_t(long(i) + lag)];
                c[lag + 3] = sum;
            }
            const int peak = int(std::max_element(c, c + 7) - c) - 3;
            const double frac = 0.5 * (c[2] - c[4]) / (c[2] - 2 * c[3] + c[4]);
            // The linearised power amplifier (no supply sag) lags the
            // nonlinear one by about half a sample in phase.
            const bool linAmp = m == 4 && tap > 0.5;
            const std::string label = std::string(kinds[m].name) + (tap > 0.5 ? " amp" : " preamp");
            if (!linAmp) {
                EXPECT_EQ(peak, 0) << label;
            }
            EXPECT_LT(std::fabs(frac), linAmp ? 0.75 : 0.2) << label;
        }
    }
}

// The old core plays bit for bit up to the block that brings the switch;
// the new core, built and warmed up on the input it missed, then takes over
// in 30 ms of cross-fade with no step in the output beyond what the steady
// old and new signals show themselves. (Live, the same happens when the
// worker is done; the engine tests follow that hand-over.)
TEST(PluginEndToEnd, CoreSwitchesCrossFadeWithoutClicks) {
    SKIP_LONG_RENDER_UNDER_TSAN();
    struct Change {
        const char* name;
        Params params;
    };
    const Change changes[] = {{"oversampling 1x", {{P_OVERSAMPLING, 0}}},
                              {"oversampling 4x", {{P_OVERSAMPLING, 2}}},
                              {"distortion off", {{P_DISTORTION, 0}}},
                              {"channel 2", {{P_CHANNEL, 1}}},
                              {"LOW jack", {{P_INPUT_JACK, 1}}},
                              {"valve V101", {{P_TUBE_V101, 1}}},
                              {"eco", {{P_ECO, 1}}}};
    const size_t at = 12000, n = 120000, window = 4800;
    const std::vector<float> x = sine(n, 196.0, 0.3);
    Session oldS(RATE, {}, BOUNCE);
    ASSERT_TRUE(oldS.ok());
    const std::vector<float> steadyOld = oldS.render(both(x)).l;
    for (const Change& c : changes) {
        Session newS(RATE, c.params, BOUNCE);
        ASSERT_TRUE(newS.ok());
        const std::vector<float> steadyNew = newS.render(both(x)).l;
        const std::vector<float> y = renderWithChange(x, {}, c.params, at);
        ASSERT_EQ(y.size(), n);
        const size_t heard = firstDifference(y, steadyOld, 0);
        EXPECT_GE(heard, at) << c.name << ": heard before the block that brings it";
        ASSERT_LT(heard + window, n) << c.name << ": never heard";
        const double bound =
            std::max(maxStep(steadyOld, heard, heard + window), maxStep(steadyNew, heard, heard + window));
        EXPECT_LE(maxStep(y, heard, heard + window), 1.2 * bound + 1e-5) << c.name;
    }
}

// A knob turn retargets the running core: the sound changes within a few
// blocks instead of after the 150 ms warm-up a new core would need.
TEST(PluginEndToEnd, ToneKnobRetargetsWithoutANewCore) {
    const size_t at = 9600;
    const std::vector<float> x = sine(24000, 2400.0, 0.3);
    Session ref(RATE, {}, BOUNCE);
    ASSERT_TRUE(ref.ok());
    const std::vector<float> steady = ref.render(both(x)).l;
    const std::vector<float> y = renderWithChange(x, {}, {{P_TREBLE, 1.0}}, at);
    const size_t first = firstDifference(y, steady, 0);
    EXPECT_GE(first, at);
    EXPECT_LT(first, at + 3 * size_t(BLOCK));
}

TEST(PluginEndToEnd, NonFiniteInputGivesFiniteOutput) {
    std::vector<float> x = sine(9600, 220.0, 0.3);
    for (size_t i = 500; i < 9600; i += 997) {
        x[i] = std::numeric_limits<float>::quiet_NaN();
        x[i + 1] = std::numeric_limits<float>::infinity();
        x[i + 2] = -std::numeric_limits<float>::infinity();
    }
    for (const Params& p : {Params{}, Params{{P_DISTORTION, 0}}, Params{{P_INPUT_REF, 1}}}) {
        Session s(RATE, p);
        ASSERT_TRUE(s.ok());
        Stereo in{x, sine(9600, 330.0, 0.2)};
        const Stereo y = s.render(in);
        double peak = 0;
        for (size_t i = 0; i < y.l.size(); ++i) {
            ASSERT_TRUE(std::isfinite(y.l[i]) && std::isfinite(y.r[i])) << i;
            peak = std::max(peak, double(std::fabs(y.l[i])));
        }
        EXPECT_GT(peak, 1e-3);
    }
}

// Identical channels run one engine; differing ones seed the second engine
// from an exact copy of the first, so each channel sounds exactly like a
// single-channel instance fed with it. Identical again, the engines converge
// (within a second for the linear preamp; the power amplifier's supply
// filter takes seconds) and the second channel is the first's copy again.
TEST(PluginEndToEnd, StereoSeedsTheSecondEngineAndReturnsToOne) {
    struct Case {
        const char* name;
        Params params;
        size_t n;
        bool converges;
    };
    const Case cases[] = {{"default", {{P_INPUT_REF, 1}}, 19200, false},
                          {"linear preamp", {{P_INPUT_REF, 1}, {P_DISTORTION, 0}, {P_SIGNAL_TAP, 0}}, 48000, true}};
    const size_t a = 4800, b = 9600;
    for (const Case& c : cases) {
        const std::vector<float> x = sine(c.n, 220.0, 0.3), z = sine(c.n, 330.0, 0.25);
        std::vector<float> mixed = x;
        std::copy(z.begin() + long(a), z.begin() + long(b), mixed.begin() + long(a));
        Session st(RATE, c.params, BOUNCE), refL(RATE, c.params, BOUNCE), refR(RATE, c.params, BOUNCE);
        ASSERT_TRUE(st.ok() && refL.ok() && refR.ok());
        const Stereo y = st.render({x, mixed});
        const std::vector<float> l = refL.render(both(x)).l;
        const std::vector<float> r = refR.render(both(mixed)).l;
        EXPECT_EQ(y.l, l) << c.name;
        const size_t until = c.converges ? b + 480 : c.n;
        EXPECT_EQ(std::vector<float>(y.r.begin(), y.r.begin() + long(until)),
                  std::vector<float>(r.begin(), r.begin() + long(until)))
            << c.name;
        EXPECT_NE(y.r[b + 10], y.l[b + 10]) << c.name;
        if (c.converges) {
            const size_t tail = c.n - 9600;
            EXPECT_EQ(std::vector<float>(y.r.begin() + long(tail), y.r.end()),
                      std::vector<float>(y.l.begin() + long(tail), y.l.end()))
                << c.name;
        }
    }
}

TEST(PluginEndToEnd, RestoredStateRendersBitIdentically) {
    const Params p{{P_TREBLE, 3.0}, {P_OVERSAMPLING, 2}, {P_REVERB, 3.0},
                   {P_SPEAKER, 1},  {P_TUBE_V101, 1},    {P_CHANNEL, 1}};
    Session orig(RATE, {}, BOUNCE), restored(RATE, {}, BOUNCE);
    ASSERT_TRUE(orig.ok() && restored.ok());
    orig.render(both(sine(9600, 220.0, 0.4)), p);
    std::string state;
    ASSERT_TRUE(orig.instance().saveState(state));
    // Loaded before activation, as a host restores a project: the restored
    // core is the first one, built by activation.
    restored.instance().deactivate();
    ASSERT_TRUE(restored.instance().loadState(state));
    ASSERT_TRUE(restored.instance().activate(RATE, 1, BLOCK));
    orig.instance().deactivate();
    ASSERT_TRUE(orig.instance().activate(RATE, 1, BLOCK));
    const Stereo x{sine(9600, 150.0, 0.2), sine(9600, 150.0, 0.2)};
    const Stereo a = orig.render(x), b = restored.render(x);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);
    double peak = 0;
    for (float v : a.l) peak = std::max(peak, double(std::fabs(v)));
    EXPECT_GT(peak, 1e-3);
}

TEST(PluginEndToEnd, DemoRenderIsFiniteAudibleAndWithinFullScale) {
    SKIP_LONG_RENDER_UNDER_TSAN();
    const std::vector<float> demo = vexrender::demoRiff();
    Session s;
    ASSERT_TRUE(s.ok());
    const Stereo y = s.render(both(demo));
    double peak = 0, energy = 0;
    for (float v : y.l) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, double(std::fabs(v)));
        energy += double(v) * v;
    }
    EXPECT_EQ(y.l, y.r);
    EXPECT_LE(peak, 1.0);
    EXPECT_GT(std::sqrt(energy / double(y.l.size())), 0.01);
}


// The demo riff at -20 dBFS peak, repeated to n samples.
std::vector<float> guitar(size_t n) {
    const std::vector<float> riff = vexrender::demoRiff();
    float peak = 0;
    for (float v : riff) peak = std::max(peak, std::fabs(v));
    std::vector<float> x;
    while (x.size() < n) x.insert(x.end(), riff.begin(), riff.end());
    x.resize(n);
    for (float& v : x) v *= 0.1f / peak;
    return x;
}

// Changes sent with the block that starts at each sample position.
using Sequence = std::vector<std::pair<size_t, Params>>;

std::vector<float> renderSequence(Session& s, const std::vector<float>& x, Sequence seq) {
    std::vector<float> y;
    size_t pos = 0;
    Params pending;
    seq.push_back({x.size(), {}});
    for (const auto& [at, change] : seq) {
        const std::vector<float> part = s.render(both({x.begin() + long(pos), x.begin() + long(at)}), pending).l;
        y.insert(y.end(), part.begin(), part.end());
        pos = at;
        pending = change;
    }
    return y;
}

// Over any sequence of switch changes the output stays within twice the
// larger steady peak of the settings it passes through, window by window
// (100 ms): a core switch cross-fades between two settled sounds. The first
// row is the sequence that once burst to 33 dB above its steady level: while
// the new core for the LOW jack was warming, the taper change was also handed
// to the core still heard, which then adopted the other valves' operating
// point in the middle of the signal.
TEST(PluginEndToEnd, SwitchSequencesStayWithinTwiceTheSteadyPeaks) {
    SKIP_LONG_RENDER_UNDER_TSAN();
    const size_t n = 3 * size_t(RATE), window = 4800, first = 48128;
    const std::vector<float> x = guitar(n);
    struct Row {
        std::string name;
        Sequence seq;
    };
    std::vector<Row> rows = {{"4x 12AX7 channel 2, LOW jack, taper linear",
                              {{first,
                                {{P_DISTORTION, 1},
                                 {P_OVERSAMPLING, 2},
                                 {P_TUBE_V101, 0},
                                 {P_TUBE_V102, 0},
                                 {P_TUBE_V103, 0},
                                 {P_CHANNEL, 1}}},
                               {first + 4800, {{P_INPUT_JACK, 1}}},
                               {first + 9600, {{P_TAPER, 2}}}}}};
    const std::pair<int, int> switches[] = {{P_DISTORTION, 2}, {P_OVERSAMPLING, 3}, {P_TUBE_V101, 5},  {P_TUBE_V102, 5},
                                            {P_TUBE_V103, 5},  {P_CHANNEL, 2},      {P_INPUT_JACK, 2}, {P_TAPER, 3}};
    std::mt19937 rng(50);
    for (int r = 0; r < 2; ++r) {
        Row row{"random " + std::to_string(r), {}};
        size_t at = first;
        for (int k = 0; k < 5; ++k) {
            const auto [id, positions] = switches[rng() % std::size(switches)];
            row.seq.push_back({at, {{id, double(rng() % unsigned(positions))}}});
            at += BLOCK * (4 + rng() % 16);
        }
        rows.push_back(row);
    }
    for (const Row& row : rows) {
        // Every setting the sequence passes through, rendered steadily.
        std::vector<std::vector<float>> steady;
        Params setting;
        steady.push_back(Session().render(both(x)).l);
        for (const auto& [at, change] : row.seq) {
            for (const auto& [id, v] : change) setting[id] = v;
            steady.push_back(Session(RATE, setting).render(both(x)).l);
        }
        Session s;
        ASSERT_TRUE(s.ok());
        const std::vector<float> y = renderSequence(s, x, row.seq);
        for (size_t w = first; w + window <= n; w += window) {
            double bound = 0, peak = 0;
            for (size_t i = w; i < w + window; ++i) {
                for (const auto& st : steady) bound = std::max(bound, double(std::fabs(st[i])));
                peak = std::max(peak, double(std::fabs(y[i])));
            }
            EXPECT_LE(peak, 2.0 * bound) << row.name << ", at " << w;
        }
    }
}

}  // namespace
