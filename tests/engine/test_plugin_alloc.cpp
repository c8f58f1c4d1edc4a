// The audio thread of the loaded plug-in allocates and frees nothing: in
// steady state for every core kind, on the first call after activation,
// through switch storms and through state loads. The counter counts the
// calling thread only, so the plug-in's workers (core builds, operating-point
// settling) need not be waited for.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "clap/vex_params.h"
#include "host/preset_crawl.h"
#include "tests/engine/plugin_session.h"
#include "tests/support/alloc_counter.h"

namespace {

using namespace e2e;

// Allocations of one process call on this thread; the events are built by
// the caller beforehand, outside the count.
uint64_t processCounted(Session& s, const vexhost::Audio32& in, vexhost::Audio32& out,
                        const std::vector<vexhost::EventBytes>& events) {
    vextest::AllocationScope scope;
    s.instance().process(in, out, events);
    return scope.count();
}

vexhost::Audio32 block(const std::vector<float>& x, size_t from) {
    return {std::vector<float>(x.begin() + long(from), x.begin() + long(from + BLOCK)),
            std::vector<float>(x.begin() + long(from), x.begin() + long(from + BLOCK))};
}

TEST(PluginRealTime, SteadyProcessCallsDoNotAllocate) {
    const Params kinds[] = {{{P_OVERSAMPLING, 0}}, {}, {{P_ECO, 1}}, {{P_OVERSAMPLING, 2}}, {{P_DISTORTION, 0}}};
    for (const Params& kind : kinds) {
        for (bool amp : {false, true}) {
            Params p = kind;
            p[P_SIGNAL_TAP] = amp ? 1 : 0;
            p[P_REVERB] = amp ? 5 : 0;
            p[P_SPEAKER] = amp ? 1 : 0;
            Session s(RATE, p);
            ASSERT_TRUE(s.ok());
            const Stereo x = both(sine(BLOCK, 220.0, 0.3));
            for (int b = 0; b < 20; ++b) s.render(x);
            const std::vector<vexhost::EventBytes> none;
            vexhost::Audio32 in{x.l, x.r}, out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
            uint64_t count = 0;
            for (int b = 0; b < 40; ++b) count += processCounted(s, in, out, none);
            EXPECT_EQ(count, 0u) << "oversampling " << (kind.count(P_OVERSAMPLING) ? kind.at(P_OVERSAMPLING) : 1)
                                 << (kind.count(P_DISTORTION) ? " linear" : "") << (kind.count(P_ECO) ? " eco" : "")
                                 << (amp ? " with power amp, reverb and speaker" : "");
        }
    }
}

// Activation builds the first core: the host's first block (after its start,
// which asks for a reset) finds it ready. The block goes in raw, because the
// test host sizes its own buffers on its first call.
TEST(PluginRealTime, FirstCallAfterActivationDoesNotAllocate) {
    for (const Params& p : {Params{}, Params{{P_OVERSAMPLING, 2}, {P_SIGNAL_TAP, 1}}, Params{{P_DISTORTION, 0}}}) {
        Session s(RATE, p);
        ASSERT_TRUE(s.ok());
        std::vector<float> l = sine(BLOCK, 220.0, 0.3), r = l, ol(BLOCK), orr(BLOCK);
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        clap_audio_buffer ib{}, ob{};
        ib.data32 = in;
        ib.channel_count = 2;
        ob.data32 = out;
        ob.channel_count = 2;
        clap_process pr{};
        pr.frames_count = BLOCK;
        pr.audio_inputs = &ib;
        pr.audio_inputs_count = 1;
        pr.audio_outputs = &ob;
        pr.audio_outputs_count = 1;
        ASSERT_TRUE(s.instance().startProcessing());
        vextest::AllocationScope scope;
        s.instance().processRaw(pr);
        EXPECT_EQ(scope.count(), 0u) << p.size() << " parameters set";
        EXPECT_NE(ol[BLOCK - 1], 0.0f);
    }
}

// One switch every 100 ms in random order over every switch of the amp:
// the ones that change the core (its new core is built and the old one freed
// on the engine's worker) and the ones a core takes in place (the taper, and
// valve changes while distortion is off). The tank's linear mode (its
// nonlinearity at 0) changes the reverb circuit and so the core too.
TEST(PluginRealTime, SwitchStormsDoNotAllocate) {
    struct Switch {
        int id;
        int positions;
        double step;  // parameter value per position
    };
    const Switch switches[] = {{P_DISTORTION, 2, 1},    {P_OVERSAMPLING, 3, 1}, {P_ECO, 2, 1},
                               {P_TUBE_V101, 5, 1},     {P_TUBE_V102, 5, 1},    {P_TUBE_V103, 5, 1},
                               {P_CHANNEL, 2, 1},       {P_INPUT_JACK, 2, 1},   {P_TAPER, 3, 1},
                               {P_REVERB_NONLIN, 2, 5}, {P_SIGNAL_TAP, 2, 1},   {P_REVERB, 2, 4},
                               {P_MID_BOOST, 2, 1},     {P_TOP_BOOST, 2, 1},    {P_BASS_BOOST, 2, 1},
                               {P_BASS_MOD, 2, 1},      {P_SOFT, 2, 1},         {P_LATE, 2, 1},
                               {P_SPEAKER, 2, 1}};
    Session s;
    ASSERT_TRUE(s.ok());
    const std::vector<float> x = bandNoise(BLOCK * 800, 0.3);
    std::mt19937 rng(2207);
    vexhost::Audio32 out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
    const std::vector<vexhost::EventBytes> none;
    s.render(both(std::vector<float>(BLOCK)));  // the test host sizes its buffers
    uint64_t count = 0;
    std::string changes;
    for (size_t b = 0; b < 800; ++b) {
        const vexhost::Audio32 in = block(x, b * BLOCK);
        std::vector<vexhost::EventBytes> ev;
        if (b % 19 == 5) {
            const Switch& sw = switches[rng() % std::size(switches)];
            const double value = double(rng() % unsigned(sw.positions)) * sw.step;
            ev = events({{sw.id, value}});
            changes += std::to_string(sw.id) + "=" + std::to_string(value) + " ";
        }
        count += processCounted(s, in, out, ev.empty() ? none : ev);
    }
    EXPECT_EQ(count, 0u) << changes;
}

// A host automating every continuous control at once, a new value each
// block, on the nonlinear core (power amp and reverb in) and on the linear
// core: every glide step recompiles in place. The sweep takes the tank's
// nonlinearity through 0 as well, which switches the core.
TEST(PluginRealTime, KnobSweepsDoNotAllocate) {
    const int knobs[] = {P_VOLUME1,      P_VOLUME2,    P_LEVEL1,   P_TREBLE,   P_MIDDLE, P_BASS,         P_MASTER,
                         P_OUTPUT_LEVEL, P_INST_LEVEL, P_PRESENCE, P_MISMATCH, P_REVERB, P_REVERB_NONLIN};
    for (const double distortion : {1.0, 0.0}) {
        Session s;
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE(s.instance().flushParams(events({{P_DISTORTION, distortion}})));
        std::vector<vexhost::ParamInfo> range;
        for (const int id : knobs) range.push_back(*s.instance().paramInfo(uint32_t(id)));
        const std::vector<float> x = bandNoise(BLOCK * 160, 0.3);
        vexhost::Audio32 out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
        s.render(both(std::vector<float>(BLOCK)));  // the test host sizes its buffers
        uint64_t count = 0;
        for (size_t b = 0; b < 160; ++b) {  // one period of the sweep
            const double phase = 0.5 - 0.5 * std::cos(double(b) * 0.04);
            Params values;
            for (const vexhost::ParamInfo& r : range)
                values[int(r.id)] = r.minValue + phase * (r.maxValue - r.minValue);
            const std::vector<vexhost::EventBytes> ev = events(values);
            const vexhost::Audio32 in = block(x, b * BLOCK);
            count += processCounted(s, in, out, ev);
        }
        EXPECT_EQ(count, 0u) << "distortion " << distortion;
    }
}

// Stereo input whose channels part and join again: the second channel's
// engine takes its copy of the first one's state in its own core's storage,
// on the nonlinear and on the linear core. First with the cores activation
// built (the copy is taken at once), then while switches change the core
// (the copy waits until both engines have their new cores).
TEST(PluginRealTime, PartingStereoChannelsDoNotAllocate) {
    for (const double distortion : {1.0, 0.0}) {
        Session s(RATE, {{P_DISTORTION, distortion}});
        ASSERT_TRUE(s.ok());
        const size_t blocks = 240;
        const std::vector<float> x = bandNoise(BLOCK * blocks, 0.3), z = bandNoise(BLOCK * blocks + 7, 0.2);
        vexhost::Audio32 out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
        s.render(both(std::vector<float>(BLOCK)));  // the test host sizes its buffers
        uint64_t count = 0;
        size_t parted = 0;
        for (size_t b = 0; b < blocks; ++b) {
            vexhost::Audio32 in = block(x, b * BLOCK);
            const bool apart = b % 80 >= 40;
            if (apart) std::copy_n(z.begin() + long(b * BLOCK + 7), BLOCK, in[1].begin());
            std::vector<vexhost::EventBytes> ev;
            if (b >= 80 && b % 27 == 10)
                ev = events({{P_TUBE_V101, double(b / 27 % 3)}, {P_OVERSAMPLING, double(1 + b / 27 % 2)}});
            count += processCounted(s, in, out, ev);
            if (b < 80 && apart && out[0] != out[1]) ++parted;
        }
        EXPECT_EQ(count, 0u) << "distortion " << distortion;
        EXPECT_EQ(parted, 40u) << "distortion " << distortion;
    }
}

// A host may reset the plug-in (after a transport jump, say): the next
// process call returns every core to its settled state in place.
TEST(PluginRealTime, ResetDoesNotAllocate) {
    for (const Params& p : {Params{}, Params{{P_OVERSAMPLING, 2}}, Params{{P_DISTORTION, 0}}}) {
        Session s;
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE(s.instance().flushParams(events(p)));
        const std::vector<float> x = bandNoise(BLOCK * 40, 0.3);
        vexhost::Audio32 out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
        s.render(both(std::vector<float>(BLOCK)));  // the test host sizes its buffers
        for (size_t b = 0; b < 40; ++b) processCounted(s, block(x, b * BLOCK), out, {});
        s.instance().reset();  // asks for the reset; the next process call makes it
        EXPECT_EQ(processCounted(s, block(x, 0), out, {}), 0u) << "parameters " << p.size();
    }
}

// A host loads a state on its main thread between blocks; the audio thread
// then takes the new parameters (and the new core they need) without a
// single allocation.
TEST(PluginRealTime, StateLoadsDoNotAllocateOnTheAudioThread) {
    Session s;
    ASSERT_TRUE(s.ok());
    std::string states[2];
    ASSERT_TRUE(s.instance().saveState(states[0]));
    ASSERT_TRUE(
        s.instance().flushParams(events({{P_OVERSAMPLING, 2}, {P_TUBE_V101, 1}, {P_TREBLE, 2.0}, {P_CHANNEL, 1}})));
    ASSERT_TRUE(s.instance().saveState(states[1]));
    const std::vector<float> x = bandNoise(BLOCK * 400, 0.3);
    vexhost::Audio32 out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
    s.render(both(std::vector<float>(BLOCK)));  // the test host sizes its buffers
    uint64_t count = 0;
    for (size_t b = 0; b < 400; ++b) {
        if (b % 94 == 10) {
            ASSERT_TRUE(s.instance().loadState(states[(b / 94) % 2]));
        }
        const vexhost::Audio32 in = block(x, b * BLOCK);
        count += processCounted(s, in, out, {});
    }
    EXPECT_EQ(count, 0u);
}

// The counter must see the plug-in's own allocations at all: an instance
// activated on this thread builds its first core here.
TEST(PluginRealTime, CounterSeesAllocationsInsideThePlugin) {
    vextest::AllocationScope scope;
    Session s;
    ASSERT_TRUE(s.ok());
    EXPECT_GT(scope.count(), 0u);
}

}  // namespace

namespace {

// The signal tap switches the whole power stage in or out behind a short
// fade, starting from either tap, on the nonlinear core at every
// oversampling and on the linear core.
TEST(PluginRealTime, SignalTapChangesDoNotAllocate) {
    const Params kinds[] = {{{P_OVERSAMPLING, 0}}, {}, {{P_ECO, 1}}, {{P_OVERSAMPLING, 2}}, {{P_DISTORTION, 0}}};
    for (const Params& kind : kinds) {
        for (const double first : {0.0, 1.0}) {
            Params p = kind;
            p[P_SIGNAL_TAP] = first;
            Session s(RATE, p);
            ASSERT_TRUE(s.ok());
            const std::vector<float> x = bandNoise(BLOCK * 120, 0.3);
            vexhost::Audio32 out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
            s.render(both(std::vector<float>(BLOCK)));  // the test host sizes its buffers
            const std::vector<vexhost::EventBytes> none, to0 = events({{P_SIGNAL_TAP, 0}}),
                                                          to1 = events({{P_SIGNAL_TAP, 1}});
            uint64_t count = 0;
            for (size_t b = 0; b < 120; ++b) {
                const bool flip = b % 30 == 10;
                const bool toAmp = (first > 0.5) == ((b / 30) % 2 == 1);
                count += processCounted(s, block(x, b * BLOCK), out, flip ? (toAmp ? to1 : to0) : none);
            }
            EXPECT_EQ(count, 0u) << "from tap " << first << " oversampling "
                                 << (kind.count(P_OVERSAMPLING) ? kind.at(P_OVERSAMPLING) : 1)
                                 << (kind.count(P_DISTORTION) ? " linear" : "") << (kind.count(P_ECO) ? " eco" : "");
        }
    }
}

}  // namespace

namespace {

// A preset load (a host's preset browser, a foot controller's program
// change) is a burst of parameter changes on the main thread: the audio
// thread meets them in its next block, through every factory preset twice.
TEST(PluginRealTime, PresetLoadsDoNotAllocateOnTheAudioThread) {
    vexhost::PresetCrawl crawl;
    ASSERT_TRUE(vexhost::crawlPresets(*module(), crawl));
    ASSERT_FALSE(crawl.presets.empty());
    Session s;
    ASSERT_TRUE(s.ok());
    const size_t loads = 2 * crawl.presets.size(), blocks = 12 * loads;
    const std::vector<float> x = bandNoise(BLOCK * blocks, 0.3);
    vexhost::Audio32 out{std::vector<float>(BLOCK), std::vector<float>(BLOCK)};
    const std::vector<vexhost::EventBytes> none;
    s.render(both(std::vector<float>(BLOCK)));  // the test host sizes its buffers
    uint64_t count = 0;
    std::string loaded;
    for (size_t b = 0; b < blocks; ++b) {
        if (b % 12 == 0) {
            const std::string& key = crawl.presets[(b / 12) % crawl.presets.size()].loadKey;
            ASSERT_TRUE(s.instance().loadPreset(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "", key)) << key;
            loaded += key + " ";
        }
        const uint64_t n = processCounted(s, block(x, b * BLOCK), out, none);
        if (n > 0) {
            loaded += std::to_string(n);
            loaded += " in block ";
            loaded += std::to_string(b);
            loaded += "; ";
        }
        count += n;
    }
    EXPECT_EQ(count, 0u) << loaded;
}

}  // namespace
