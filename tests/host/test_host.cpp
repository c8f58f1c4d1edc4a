// The host library driven against the fake plug-in module: lifecycle order,
// audio and events both ways, state, parameters, recorded host calls and the
// ways loading can fail.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/clap_host.h"
#include "tests/support/alloc_counter.h"

namespace {

// Names reported by the fake module through vexFakeLog, in call order. It is shared by every test
// in this file, so a test that compares it must clear it first.
std::vector<std::string> g_log;

}  // namespace

// Exported unmangled and with default visibility so that code loaded into this process can bind to
// it by this name. Each call appends one entry to g_log.
extern "C" __attribute__((visibility("default"))) void vexFakeLog(const char* what) { g_log.emplace_back(what); }

namespace {

using vexhost::Instance;

// Delay in samples that the fake both reports through latency() and applies to its audio.
constexpr uint32_t LATENCY = 31;
// About -6.02 dB. Sent as the value of parameter 0, it makes the fake scale its output by exactly
// 0.5.
const double HALF_GAIN_DB = 20.0 * std::log10(0.5);

// A failure is recorded as a non-fatal expectation along with its message. The pointer is returned
// as openInstance left it, which the error tests show is null on failure.
std::unique_ptr<Instance> openFake(const vexhost::HostOptions& options = {}) {
    std::unique_ptr<Instance> instance;
    const vexhost::Status status = vexhost::openInstance(FAKE_CLAP, instance, options);
    EXPECT_TRUE(status.ok) << status.message;
    return instance;
}

// x[i] = step·(i+1), so the first sample is already non-zero: step 0.01 gives 0.01, 0.02, … This
// keeps the delayed output's leading zeros distinct from the signal.
std::vector<float> ramp(size_t n, float step) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = step * static_cast<float>(i + 1);
    return x;
}

// The instance is activated and processes one block, then goes out of scope. The expected log
// shows teardown mirroring setup: stop, deactivate, destroy, then the timer and the module entry
// are released.
TEST(HostLifecycle, TearsDownInReverseOrderOfSetUp) {
    g_log.clear();
    {
        auto instance = openFake();
        // 48 kHz, with blocks of up to 256 frames, so the 64-frame block below fits.
        ASSERT_TRUE(instance->activate(48000, 1, 256).ok);
        // One input channel of 64 samples and two empty output channels for process to fill.
        vexhost::Audio32 in{ramp(64, 0.01f)}, out(2);
        // startProcessing is never called, yet "start" appears in the log between activate and
        // stop.
        EXPECT_EQ(instance->process(in, out), CLAP_PROCESS_CONTINUE);
    }
    const std::vector<std::string> expected = {"entry_init", "create", "init",           "activate",     "start",
                                               "stop",       "deactivate", "destroy", "timer_released", "entry_deinit"};
    EXPECT_EQ(g_log, expected);
}

// Without activate, no start, stop or deactivate reaches the plug-in; only creation and
// destruction do.
TEST(HostLifecycle, InactiveInstanceIsOnlyDestroyed) {
    g_log.clear();
    openFake().reset();
    const std::vector<std::string> expected = {"entry_init", "create", "init", "destroy", "timer_released",
                                               "entry_deinit"};
    EXPECT_EQ(g_log, expected);
}

// Both a block and an explicit start are refused before activate.
TEST(HostLifecycle, RefusesToProcessWhileInactive) {
    auto instance = openFake();
    vexhost::Audio32 in{ramp(8, 0.1f)}, out(1);
    // Inactive processing reports CLAP_PROCESS_ERROR rather than silently producing nothing.
    EXPECT_EQ(instance->process(in, out), CLAP_PROCESS_ERROR);
    EXPECT_FALSE(instance->startProcessing().ok);
}

// The parameter event at time 0 halves both channels from the first sample. After the 31 leading
// zeros, out[0][40] = 0.5·left[9] = 0.5·0.010 = 0.005.
TEST(HostProcess, StereoFloatBlocksComeBackDelayedAndScaledByAParameterEvent) {
    auto instance = openFake();
    ASSERT_TRUE(instance->activate(48000, 1, 128).ok);
    const std::vector<float> left = ramp(100, 0.001f), right = ramp(100, -0.002f);
    vexhost::Audio32 in{left, right}, out(2);
    // paramValueEvent takes time, parameter id and value, as the decoding test below confirms.
    ASSERT_EQ(instance->process(in, out, {vexhost::paramValueEvent(0, 0, HALF_GAIN_DB)}), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), 100u);
    for (size_t i = 0; i < 100; ++i) {
        const float expectL = i < LATENCY ? 0.0f : 0.5f * left[i - LATENCY];
        const float expectR = i < LATENCY ? 0.0f : 0.5f * right[i - LATENCY];
        ASSERT_FLOAT_EQ(out[0][i], expectL) << i;
        ASSERT_FLOAT_EQ(out[1][i], expectR) << i;
    }
    // The value set by the event inside process reads back through paramValue.
    EXPECT_DOUBLE_EQ(*instance->paramValue(0), HALF_GAIN_DB);
}

// 96 samples are fed as three 32-frame blocks. The fake's delay line carries across block edges:
// output 40, in the second block, equals input 9 from the first. Exact equality holds because the
// gain is unity.
TEST(HostProcess, DoubleMonoInputFeedsBothOutputChannelsAcrossBlocks) {
    auto instance = openFake();
    ASSERT_TRUE(instance->activate(44100, 1, 64).ok);
    std::vector<double> signal(96);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.1 * static_cast<double>(i));
    std::vector<double> left, right;
    for (size_t start = 0; start < signal.size(); start += 32) {
        // The single input channel comes out on both output channels.
        vexhost::Audio64 in{std::vector<double>(signal.begin() + start, signal.begin() + start + 32)}, out(2);
        ASSERT_EQ(instance->process(in, out), CLAP_PROCESS_CONTINUE);
        left.insert(left.end(), out[0].begin(), out[0].end());
        right.insert(right.end(), out[1].begin(), out[1].end());
    }
    // The first 31 outputs are delay-line zeros, so the check starts at LATENCY.
    for (size_t i = LATENCY; i < signal.size(); ++i) {
        ASSERT_EQ(left[i], signal[i - LATENCY]) << i;
        ASSERT_EQ(right[i], signal[i - LATENCY]) << i;
    }
}

// A plug-in's real-time test counts allocations around the host's process
// call, so the host side of a steady stream of blocks must allocate nothing.
TEST(HostProcess, SteadyBlocksAllocateNothingOnTheHostSide) {
    auto instance = openFake();
    ASSERT_TRUE(instance->activate(48000, 1, 64).ok);
    vexhost::Audio32 in{ramp(64, 0.001f), ramp(64, 0.002f)}, out(2);
    vexhost::Audio64 in64{std::vector<double>(64, 0.5)}, out64(1);
    const std::vector<vexhost::EventBytes> events = {vexhost::paramValueEvent(3, 2, 4.0)};
    // Warm-up calls outside the counted scope, so that any first-use growth of host buffers is not
    // counted.
    instance->process(in, out, events);
    instance->process(in64, out64);
    // Counts allocations from here until scope.count() is read. The event list was built
    // beforehand for the same reason.
    vextest::AllocationScope scope;
    for (int block = 0; block < 10; ++block) {
        instance->process(in, out, events);
        instance->process(in64, out64);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// eventBytes copies header.size bytes starting at the header, so the whole param_mod event is
// kept, not just its header. The header fields are size, time 9, space, type and flags 0.
TEST(HostEvents, EventBytesCarryTheWholeEvent) {
    clap_event_param_mod mod{};
    mod.header = {sizeof mod, 9, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0};
    mod.param_id = 7;
    mod.amount = 3.0;
    const vexhost::EventBytes bytes = vexhost::eventBytes(mod.header);
    ASSERT_EQ(bytes.size(), sizeof mod);
    EXPECT_EQ(std::memcmp(bytes.data(), &mod, sizeof mod), 0);

    const vexhost::EventBytes value = vexhost::paramValueEvent(5, 4, 0.25);
    clap_event_param_value decoded;
    ASSERT_EQ(value.size(), sizeof decoded);
    std::memcpy(&decoded, value.data(), sizeof decoded);
    // 56 is sizeof(clap_event_param_value), written by paramValueEvent itself.
    EXPECT_EQ(decoded.header.size, 56u);
    EXPECT_EQ(decoded.header.time, 5u);
    EXPECT_EQ(decoded.header.type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(decoded.param_id, 4u);
    // A note_id of -1 leaves the event unbound to any particular note.
    EXPECT_EQ(decoded.note_id, -1);
    EXPECT_EQ(decoded.value, 0.25);
}

// Opening makes the fake register one 33 ms timer. Firing it makes the fake request a flush. While
// inactive, flushParams returns a gesture-wrapped change of parameter 2 to 6.0, and
// takeOutputEvents empties the queue. Once active, the next timer's change (7.0) arrives through
// process and stays queued, because nothing takes it.
TEST(HostEvents, TimerFlushRequestAndOutputEventsAreRecorded) {
    auto instance = openFake();
    ASSERT_EQ(instance->calls().timersRegistered.size(), 1u);
    EXPECT_EQ(instance->calls().timersRegistered[0].periodMs, 33u);

    instance->fireTimers();
    EXPECT_EQ(instance->calls().requestFlush, 1);
    ASSERT_TRUE(instance->flushParams().ok);
    const auto flushed = instance->takeOutputEvents();
    ASSERT_EQ(flushed.size(), 3u);
    EXPECT_EQ(flushed[0].header.type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(flushed[0].bytes.size(), sizeof(clap_event_param_gesture));
    EXPECT_EQ(flushed[1].header.type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(flushed[1].bytes.size(), sizeof(clap_event_param_value));
    EXPECT_EQ(flushed[1].paramId, 2u);
    EXPECT_DOUBLE_EQ(flushed[1].value, 6.0);
    EXPECT_EQ(flushed[2].header.type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_TRUE(instance->outputEvents().empty());

    ASSERT_TRUE(instance->activate(48000, 1, 32).ok);
    instance->fireTimers();
    vexhost::Audio32 in{ramp(16, 0.1f)}, out(1);
    instance->process(in, out);
    ASSERT_EQ(instance->outputEvents().size(), 3u);
    EXPECT_DOUBLE_EQ(instance->outputEvents()[1].value, 7.0);
    EXPECT_EQ(instance->calls().requestFlush, 2);
}

TEST(HostEvents, MinimalHostOffersNeitherParamsNorTimer) {
    // With both options false, the fake has no timer to register, and a state load records no
    // rescan request.
    auto instance = openFake({false, false});
    EXPECT_TRUE(instance->calls().timersRegistered.empty());
    std::string state;
    ASSERT_TRUE(instance->saveState(state).ok);
    ASSERT_TRUE(instance->loadState(state).ok);
    EXPECT_TRUE(instance->calls().rescans.empty());
}

TEST(HostState, RoundTripsThroughSmallChunksAndTheLoaderAsksForARescan) {
    std::shared_ptr<vexhost::Module> module;
    ASSERT_TRUE(vexhost::openModule(FAKE_CLAP, module).ok);
    std::unique_ptr<Instance> source, target;
    ASSERT_TRUE(module->createInstance(source).ok);
    ASSERT_TRUE(module->createInstance(target).ok);
    ASSERT_TRUE(source->flushParams({vexhost::paramValueEvent(0, 0, 0.1 + 0.2), vexhost::paramValueEvent(0, 1, 1)}).ok);

    std::string state;
    ASSERT_TRUE(source->saveState(state).ok);
    ASSERT_TRUE(target->loadState(state, 7).ok);
    EXPECT_EQ(*target->paramValue(0), 0.1 + 0.2);
    EXPECT_EQ(*target->paramValue(1), 1.0);
    // A successful load records exactly one rescan, of values only.
    EXPECT_EQ(target->calls().rescans, std::vector<clap_param_rescan_flags>{CLAP_PARAM_RESCAN_VALUES});

    // Rejected state comes back as a message and adds no second rescan.
    const vexhost::Status rejected = target->loadState("garbage");
    EXPECT_FALSE(rejected.ok);
    EXPECT_FALSE(rejected.message.empty());
    EXPECT_EQ(target->calls().rescans.size(), 1u);
}

// Parameter metadata and text conversion come from the fake. Id 0 shows one decimal ("-3.2" for
// -3.25), id 1 is an enum named by text, and text that does not parse or an id past the last (3)
// yields an empty result.
TEST(HostParams, ListsAndConvertsThroughThePlugin) {
    auto instance = openFake();
    EXPECT_EQ(instance->latency(), LATENCY);
    const auto params = instance->params();
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[1].name, "Mode");
    EXPECT_EQ(params[1].module, "Fake");
    EXPECT_EQ(params[1].flags & CLAP_PARAM_IS_ENUM, CLAP_PARAM_IS_ENUM);
    EXPECT_EQ(params[2].defaultValue, 5.0);
    EXPECT_EQ(instance->valueToText(1, 1.0), "Dirty");
    EXPECT_EQ(instance->valueToText(0, -3.25), "-3.2");
    EXPECT_EQ(instance->textToValue(1, "Dirty"), 1.0);
    EXPECT_EQ(instance->textToValue(2, "7.5"), 7.5);
    EXPECT_FALSE(instance->textToValue(2, "loud"));
    EXPECT_FALSE(instance->paramInfo(3));
    EXPECT_FALSE(instance->paramValue(3));
}

// Every way of failing returns !ok, a message naming the cause, and a null instance.
TEST(HostErrors, LoadFailuresComeBackAsMessages) {
    const std::string textFile = testing::TempDir() + "not_a_plugin.clap";
    std::ofstream(textFile) << "hello";
    struct Case {
        const char* label;
        std::string path;
        const char* messagePart;
    };
    const Case cases[] = {
        {"missing file", "/nonexistent/dir/x.clap", "cannot load"},
        {"not a shared library", textFile, "cannot load"},
        {"no clap_entry", NO_ENTRY_MODULE, "clap_entry"},
        {"instance init fails", FAILING_CLAP, "failed to initialise"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Instance> instance;
        const vexhost::Status status = vexhost::openInstance(c.path, instance);
        EXPECT_FALSE(status.ok) << c.label;
        EXPECT_NE(status.message.find(c.messagePart), std::string::npos) << c.label << ": " << status.message;
        EXPECT_EQ(instance, nullptr) << c.label;
    }

    std::shared_ptr<vexhost::Module> module;
    ASSERT_TRUE(vexhost::openModule(FAKE_CLAP, module).ok);
    std::unique_ptr<Instance> instance;
    // A plug-in id the module does not offer is refused even though the module itself opened.
    EXPECT_FALSE(module->createInstance(instance, "org.example.other").ok);
}

}  // namespace
