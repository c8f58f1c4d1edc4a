// The engine against reference paths built from the cores themselves: the
// output must be the core's output, negated, aligned and filtered exactly as
// the engine promises, and every switch must follow the warm-up and
// cross-fade protocol.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/speaker_filter.h"
#include "core/lin_core.h"
#include "core/nl_core.h"
#include "circuit/parts.h"
#include "tests/support/alloc_counter.h"

namespace {

constexpr double RATE = 48000.0;
constexpr double PI = 3.14159265358979323846;

// Stock circuit, stock valves, preamp tap, distortion at 2x: the cheapest
// nonlinear target.
vex::Target baseTarget() {
    vex::Target t;
    t.parts = vex::stockParts();
    t.distortion = true;
    t.os = 2;
    return t;
}

// A core kind: distortion, oversampling, eco.
struct Kind {
    const char* name;
    bool distortion;
    int os;
    bool eco;
};

const Kind KINDS[] = {
    {"nl1", true, 1, false}, {"nl2", true, 2, false}, {"nl2e", true, 2, true}, {"nl4", true, 4, false},
    {"lin", false, 2, false}};

vex::Target withKind(vex::Target t, const Kind& k) {
    t.distortion = k.distortion;
    t.os = k.os;
    t.eco = k.eco;
    return t;
}

std::vector<float> sine(int n, double freq, double amp) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[size_t(i)] = float(amp * std::sin(2.0 * PI * freq * i / RATE));
    return x;
}

// An engine at RATE with the plug-in's 31-sample alignment and a first target.
std::unique_ptr<vex::Engine> activeEngine(const vex::Target& t) {
    auto e = std::make_unique<vex::Engine>(RATE);
    e->alignDelay = 31;
    e->setTarget(t);
    return e;
}

// Runs x through the engine in blocks of len samples.
std::vector<float> render(vex::Engine& e, std::vector<float> x, int len = 256) {
    for (size_t i = 0; i < x.size(); i += size_t(len)) e.block(x.data() + i, int(std::min(x.size() - i, size_t(len))));
    return x;
}

std::unique_ptr<vex::CoreBase> referenceCore(const vex::Target& t) {
    std::unique_ptr<vex::CoreBase> c;
    if (t.distortion)
        c = std::make_unique<vex::NlCore>(RATE, t);
    else
        c = std::make_unique<vex::LinCore>(RATE);
    c->setTarget(t);
    return c;
}

double rms(const std::vector<float>& y, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(y[i]) * y[i];
    return std::sqrt(s / double(to - from));
}

TEST(Engine, OutputIsTheNegatedCoreOutputAlignedAndThroughTheSpeaker) {
    const std::vector<float> x = sine(3000, 330.0, 0.5);
    for (const Kind& k : KINDS) {
        for (bool speakerOn : {false, true}) {
            vex::Target t = withKind(baseTarget(), k);
            t.speaker = speakerOn;
            auto engine = activeEngine(t);
            EXPECT_FALSE(engine->switching());
            const std::vector<float> y = render(*engine, x);

            auto core = referenceCore(t);
            vex::FilterSection box = vex::speakerBox(RATE), coil = vex::speakerCoil(RATE),
                               cone = vex::speakerCone(RATE);
            const size_t delay = k.distortion && k.os > 1 ? 0 : 31;
            std::vector<double> aligned(x.size() + delay, 0.0);
            for (size_t i = 0; i < x.size(); ++i) {
                core->tick();
                aligned[i + delay] = core->step(x[i]);
            }
            int mismatches = 0;
            for (size_t i = 0; i < x.size(); ++i) {
                double want = aligned[i];
                const double u = cone.run(coil.run(box.run(want)));
                if (speakerOn) want = u;
                mismatches += y[i] != float(-want);
            }
            EXPECT_EQ(mismatches, 0) << k.name << (speakerOn ? " with speaker" : "");
        }
    }
}

TEST(Engine, ToneKnobRetargetsTheRunningCore) {
    auto e = activeEngine(baseTarget());
    const std::vector<float> x = sine(4800, 2400.0, 0.02);
    const std::vector<float> before = render(*e, x);
    const vex::CoreBase* core = e->cur.get();
    vex::Target t = baseTarget();
    t.setting.treble = 0.05;
    e->setTarget(t);
    EXPECT_EQ(e->cur.get(), core);
    EXPECT_FALSE(e->switching());
    std::vector<float> after = render(*e, x);
    for (size_t i = 0; i < x.size(); ++i) after[i] -= before[i];
    EXPECT_GT(rms(after, 2400, 4800), 0.05 * rms(before, 2400, 4800));
}

// A change that needs another core: the old one keeps playing while the new
// one replays the 150 ms it missed, then 30 ms of linear cross-fade.
TEST(Engine, CircuitChangesSwitchCoresAfterWarmUp) {
    struct Change {
        const char* name;
        void (*apply)(vex::Target&);
    };
    const Change changes[] = {
        {"1x", [](vex::Target& t) { t.os = 1; }},
        {"4x", [](vex::Target& t) { t.os = 4; }},
        {"eco", [](vex::Target& t) { t.eco = true; }},
        {"distortion off", [](vex::Target& t) { t.distortion = false; }},
        {"LOW jack", [](vex::Target& t) { t.setting.lowIn = 1.0; }},
        {"channel 2", [](vex::Target& t) { t.setting.ch1 = 0.0; }},
        {"valve V102", [](vex::Target& t) { t.setting.tube[1] = 2; }},
        {"component value", [](vex::Target& t) { t.parts.data()[3] *= 1.5; }},
    };
    const std::vector<float> x = sine(9600, 220.0, 0.3);
    for (const Change& c : changes) {
        auto e = activeEngine(baseTarget());
        render(*e, x);
        const vex::CoreBase* old = e->cur.get();
        vex::Target t = baseTarget();
        c.apply(t);
        e->setTarget(t);
        ASSERT_TRUE(e->switching()) << c.name;
        EXPECT_TRUE(e->warming) << c.name;
        EXPECT_EQ(e->pending, 7200) << c.name;
        std::vector<float> blockIn = sine(32, 220.0, 0.3);
        int blocks = 0;
        while (e->warming && blocks < 1000) {
            std::vector<float> b = blockIn;
            e->block(b.data(), 32);
            EXPECT_EQ(e->cur.get(), old) << c.name;
            ++blocks;
        }
        // The history holds 150 ms, so the first block drops its oldest 32
        // samples; then each block adds 32 and replays 128: 75 blocks.
        EXPECT_EQ(blocks, 75) << c.name;
        EXPECT_EQ(e->warmed, 7200 - 32 + 32 * 75) << c.name;
        int fade = 0;
        float s = 0.1f;
        while (e->switching() && fade < 5000) {
            e->block(&s, 1);
            ++fade;
        }
        EXPECT_NEAR(fade, 1440, 1) << c.name;
        EXPECT_NE(e->cur.get(), nullptr);
    }
}

// The old core stays audible until the fade even when a jack change is
// followed by another change: it keeps its own input jack meanwhile.
TEST(Engine, JackChangeFollowedByToneChangeKeepsTheLevelUntilTheFade) {
    auto e = activeEngine(baseTarget());
    const std::vector<float> x = sine(48000, 220.0, 0.3);
    size_t pos = 0;
    auto run = [&](int n) {
        std::vector<float> b(x.begin() + long(pos), x.begin() + long(pos) + n);
        pos += size_t(n);
        e->block(b.data(), n);
        return b;
    };
    run(9600);
    const std::vector<float> steady = run(2400);
    vex::Target t = baseTarget();
    t.setting.lowIn = 1.0;
    e->setTarget(t);
    run(480);
    t.setting.treble = 0.5;
    e->setTarget(t);
    ASSERT_TRUE(e->warming);
    const double level = rms(steady, 0, steady.size());
    while (e->warming) {
        const std::vector<float> b = run(480);
        EXPECT_GT(rms(b, 0, b.size()), 0.7 * level);
    }
}

TEST(Engine, TargetBurstsKeepOneIncomingCore) {
    auto e = activeEngine(baseTarget());
    render(*e, sine(4800, 220.0, 0.3));
    vex::Target t = baseTarget();
    t.os = 4;
    e->setTarget(t);
    const vex::CoreBase* incoming = e->next.get();
    t.setting.bass = 0.2;  // same kind while warming: both retargeted
    e->setTarget(t);
    EXPECT_EQ(e->next.get(), incoming);
    t.os = 1;  // another kind while warming: the warming core is replaced
    e->setTarget(t);
    ASSERT_TRUE(e->switching());
    EXPECT_EQ(e->next->osOf(), 1);
    EXPECT_EQ(e->cur->osOf(), 2);
    EXPECT_EQ(e->pending, 4800);
    float silence[256] = {};
    while (e->warming) e->block(silence, 256);
    e->block(silence, 16);  // cross-fading now
    ASSERT_TRUE(e->switching());
    t.distortion = false;  // another kind while fading: the switch completes first
    e->setTarget(t);
    EXPECT_EQ(e->cur->osOf(), 1);
    EXPECT_EQ(e->cur->isNl(), 1);
    ASSERT_TRUE(e->switching());
    EXPECT_EQ(e->next->isNl(), 0);
    EXPECT_TRUE(e->warming);
}

// Whatever a burst of targets does to a switch in progress, the cores it
// replaces are gone: after the same round twice (the first fills the
// operating-point cache), the heap holds what it held before.
TEST(Engine, TargetBurstsLeaveNoCoreBehind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator does not report through mallinfo2; its leak checker covers this build";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's allocator does not report through mallinfo2; the other builds cover this";
#endif
    auto heapInUse = [] { return mallinfo2().uordblks; };
    auto e = activeEngine(baseTarget());
    std::vector<float> x = sine(256, 220.0, 0.3);
    auto round = [&] {
        for (int k = 0; k < 6; ++k) {
            vex::Target t = baseTarget();
            t.os = k % 3 == 0 ? 1 : 4;
            t.distortion = k % 4 != 3;
            e->setTarget(t);
            for (int b = 0; b < (k % 2 ? 30 : 3); ++b) e->block(x.data(), 256);  // warming or fading
        }
        e->setTarget(baseTarget());
        while (e->switching()) e->block(x.data(), 256);
    };
    round();
    const size_t before = heapInUse();
    round();
    const size_t after = heapInUse();
    const size_t core = [&] {
        const size_t start = heapInUse();
        auto probe = activeEngine(baseTarget());
        return heapInUse() - start;
    }();
    EXPECT_LT(after > before ? after - before : 0, core / 4) << "one core takes " << core << " bytes";
}

TEST(Engine, EmptyBlockOnlyAdvancesTheWarmUp) {
    auto e = activeEngine(baseTarget());
    render(*e, sine(4800, 220.0, 0.3));
    vex::Target t = baseTarget();
    t.os = 1;
    e->setTarget(t);
    e->block(nullptr, 0);
    EXPECT_EQ(e->warmed, 128);
    EXPECT_EQ(e->pending, 4800 - 128);
}

TEST(Engine, NonFiniteInputBecomesSilenceInTheHistory) {
    auto e = activeEngine(baseTarget());
    std::vector<float> x = sine(512, 220.0, 0.3);
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[200] = std::numeric_limits<float>::infinity();
    x[300] = -std::numeric_limits<float>::infinity();
    const std::vector<float> y = render(*e, x);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(e->history[100], 0.0f);
    EXPECT_EQ(e->history[200], 0.0f);
    EXPECT_EQ(e->history[300], 0.0f);
    EXPECT_EQ(e->history[301], x[301]);
}

// A core that blows up after a given number of samples.
class BlowUpCore : public vex::CoreBase {
public:
    explicit BlowUpCore(int after) : after_(after) {}
    void setTarget(const vex::Target&) override {}
    void tick() override {}
    double step(double) override { return ++count_ > after_ ? std::numeric_limits<double>::quiet_NaN() : 0.25; }
    int isNl() const override { return 1; }
    int osOf() const override { return 2; }
    bool lowOf() const override { return false; }
    int chOf() const override { return 1; }
    CoreBase* clone() const override { return new BlowUpCore(*this); }
    void assign(const CoreBase& other) override { *this = static_cast<const BlowUpCore&>(other); }

private:
    int after_;
    int count_ = 0;
};

TEST(Engine, NonFiniteCoreOutputSilencesTheRestOfTheBlockOnly) {
    auto e = activeEngine(baseTarget());
    e->cur.reset(new BlowUpCore(40));
    std::vector<float> b = sine(128, 220.0, 0.3);
    e->block(b.data(), 128);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(b[size_t(i)], -0.25f);
    for (int i = 40; i < 128; ++i) EXPECT_EQ(b[size_t(i)], 0.0f);
    ASSERT_TRUE(e->hasCore());
    EXPECT_NE(dynamic_cast<vex::NlCore*>(e->cur.get()), nullptr);
    std::vector<float> later = render(*e, sine(2048, 220.0, 0.3));
    for (float v : later) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(rms(later, 1024, 2048), 1e-3);
}

TEST(Engine, CopyContinuesExactlyEvenDuringASwitch) {
    for (int phase : {0, 1, 2}) {  // steady, warming, cross-fading
        auto e = activeEngine(baseTarget());
        render(*e, sine(4800, 220.0, 0.3));
        if (phase > 0) {
            vex::Target t = baseTarget();
            t.distortion = false;
            e->setTarget(t);
            if (phase == 2)
                while (e->warming) render(*e, sine(256, 220.0, 0.3));
        }
        vex::Engine copy(*e);
        EXPECT_NE(copy.cur.get(), e->cur.get());
        const std::vector<float> x = sine(6000, 330.0, 0.2);
        EXPECT_EQ(render(copy, x), render(*e, x)) << "phase " << phase;
    }
}

// The second channel's engine copies the first one's state into a core of
// its own built for the same circuit but never run, as a worker leaves it or
// as activation copies it: not one allocation, and from then on the two play
// sample for sample alike. A core of another circuit, or a switch in
// progress, refuses the copy.
TEST(Engine, MirrorCopiesIntoAnUnplayedTwinWithoutAllocating) {
    for (const Kind& k : KINDS) {
        vex::Target t = withKind(baseTarget(), k);
        t.tapAmp = true;
        t.reverb = 0.5;
        t.speaker = true;
        for (const bool copied : {false, true}) {
            auto heard = activeEngine(t), twin = activeEngine(t);
            if (copied) twin = std::make_unique<vex::Engine>(*heard);
            render(*heard, sine(1024, 220.0, 0.3));
            vextest::AllocationScope scope;
            ASSERT_TRUE(twin->mirror(*heard)) << k.name;
            EXPECT_EQ(scope.count(), 0u) << k.name << (copied ? " copied" : " built");
            const std::vector<float> x = sine(768, 330.0, 0.2);
            EXPECT_EQ(render(*twin, x), render(*heard, x)) << k.name;
        }
    }
    vex::Target other = baseTarget();
    other.setting.tube[0] = 1;
    auto heard = activeEngine(baseTarget()), stranger = activeEngine(other);
    const vex::CoreBase* own = stranger->cur.get();
    EXPECT_FALSE(stranger->mirror(*heard));
    EXPECT_EQ(stranger->cur.get(), own);
    vex::Target lin = baseTarget();
    lin.distortion = false;
    heard->setTarget(lin);
    auto twin = activeEngine(baseTarget());
    EXPECT_FALSE(twin->mirror(*heard));
}

// With the power amplifier too: it returns to the state it was adopted at,
// without the shared cache.
TEST(Engine, ResetCompletesTheSwitchAndStartsFresh) {
    for (const Kind& k : {KINDS[1], KINDS[4]}) {
        vex::Target base = baseTarget();
        base.tapAmp = k.distortion;
        auto e = activeEngine(base);
        render(*e, sine(4800, 220.0, 0.3));
        const vex::Target t = withKind(base, k);
        e->setTarget(withKind(t, KINDS[3]));
        e->setTarget(t);
        e->reset();
        EXPECT_FALSE(e->switching());
        EXPECT_EQ(e->histFill, 0);
        auto fresh = activeEngine(t);
        const std::vector<float> x = sine(2048, 330.0, 0.2);
        const std::vector<float> a = render(*e, x), b = render(*fresh, x);
        double worst = 0;
        for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
        EXPECT_LT(worst, 1e-6) << k.name;
    }
}

TEST(Engine, SpeakerSwitchBlendsOver20ms) {
    vex::Target t = baseTarget();
    t.speaker = true;
    auto e = activeEngine(t);
    EXPECT_EQ(e->speakerMix, 1.0);
    t.speaker = false;
    e->setTarget(t);
    render(*e, sine(480, 220.0, 0.3));
    EXPECT_NEAR(e->speakerMix, 0.5, 1e-9);
    render(*e, sine(480, 220.0, 0.3));
    EXPECT_EQ(e->speakerMix, 0.0);
}

TEST(Engine, MetersReadTheActiveCoreAndClear) {
    for (const Kind& k : {KINDS[1], KINDS[4]}) {
        auto e = activeEngine(withKind(baseTarget(), k));
        render(*e, sine(4800, 220.0, 0.5));
        double m[5], again[5];
        e->meters(m);
        e->meters(again);
        for (int s = 0; s < 5; ++s) {
            EXPECT_GT(m[s], 0.0) << k.name << " stage " << s;
            EXPECT_TRUE(std::isfinite(m[s]));
            EXPECT_EQ(again[s], 0.0);
        }
    }
    vex::Engine none(RATE);
    double m[5] = {1, 1, 1, 1, 1};
    none.meters(m);
    for (double v : m) EXPECT_EQ(v, 0.0);
}

// The block's core tasks each on a thread of its own, started last task
// first; returns how many there were.
int threadedBlock(vex::Engine& e, float* buf, int n) {
    const int count = e.begin(buf, n);
    std::vector<std::thread> threads;
    for (int k = count - 1; k >= 0; --k) threads.emplace_back([&e, k] { e.runTask(k); });
    for (std::thread& t : threads) t.join();
    e.finish(buf, n);
    return count;
}

// Split into its core tasks and run on threads at once, in any order, a
// block gives the plain block call's output bit for bit, through a switch's
// warm-up replay and its cross-fade: the tasks share nothing but their input.
TEST(Engine, ThreadedTasksGiveThePlainBlockThroughASwitch) {
    vex::Target from = baseTarget();
    from.tapAmp = true;
    from.reverb = 0.5;
    from.speaker = true;
    for (const Kind& k : {KINDS[3], KINDS[4]}) {
        auto plain = activeEngine(from), split = activeEngine(from);
        const std::vector<float> x = sine(256 * 80, 330.0, 0.3);
        int warmingBlocks = 0, fadingBlocks = 0;
        for (size_t b = 0; b < 80; ++b) {
            if (b == 20) {
                plain->setTarget(withKind(from, k));
                split->setTarget(withKind(from, k));
            }
            std::vector<float> a(x.begin() + long(b * 256), x.begin() + long((b + 1) * 256)), c = a;
            const bool warming = split->next && split->warming, fading = split->next && !split->warming;
            plain->block(a.data(), 256);
            const int tasks = threadedBlock(*split, c.data(), 256);
            ASSERT_EQ(a, c) << k.name << ", block " << b;
            EXPECT_EQ(tasks, warming || fading ? 2 : 1) << k.name << ", block " << b;
            warmingBlocks += warming;
            fadingBlocks += fading;
        }
        EXPECT_GT(warmingBlocks, 1) << k.name;
        EXPECT_GT(fadingBlocks, 1) << k.name;
        EXPECT_FALSE(split->switching()) << k.name;
    }
}

}  // namespace
