// The live session in the test's own process, so that the process callback
// can be watched: a wrapper around it counts the allocations and frees the
// JACK process thread makes inside it (per-thread counter) while a looped
// file plays, with a foot controller sweeping every mapped control each
// cycle and changing the program every second, or with the server's period
// size changing under it. The sweep comes from another process, as a
// controller's would (JACK hands buffers between clients in ways
// ThreadSanitizer cannot see, so both sides in one process would look like
// a race to it).

#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "live/audio_cycle.h"
#include "live/jack_session.h"
#include "live/loop_player.h"
#include "live/midi_map.h"
#include "tests/live/jack_server.h"
#include "tests/live/live_fixture.h"
#include "tests/live/probe_client.h"  // waitOn
#include "tests/support/alloc_counter.h"

namespace livetest {
namespace {

constexpr uint64_t CYCLES = 4 * RATE / 256;  // four seconds

std::atomic<uint64_t> g_heapCalls{0};
std::atomic<uint64_t> g_cycles{0};
sem_t g_enough;

// The callback, its allocations and frees counted.
int countedCycle(jack_nframes_t frames, void* arg) {
    const uint64_t before = vextest::allocationCount();
    const int result = vexlive::processCycle(frames, arg);
    g_heapCalls.fetch_add(vextest::allocationCount() - before);
    return result;
}

// Every cycle's allocations count; the cycles count once the sweep has
// reached the callback.
int countingCycle(jack_nframes_t frames, void* arg) {
    const int result = countedCycle(frames, arg);
    if (static_cast<const vexlive::AudioCycle*>(arg)->controllerEvents.load() > 0 &&
        g_cycles.fetch_add(1) + 1 == CYCLES)
        sem_post(&g_enough);
    return result;
}

// The helper that sweeps the controllers and changes the program every
// second, for two minutes at most.
pid_t startSweep(const vexlive::MidiMap& map) {
    std::vector<std::string> args{LIVE_BENCH_HELPER, "sweep", "120"};
    for (const vexlive::MidiBinding& b : map.bindings) args.push_back(std::to_string(b.cc));
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(LIVE_BENCH_HELPER, argv.data());
        _exit(127);
    }
    return pid;
}

// Opens the session with this process callback and the loop file playing
// in place of the input (the loop outlives the session, whose callback
// plays it).
bool openLooping(JackProcessCallback process, vexhost::Instance& instance, vexlive::AudioCycle& cycle,
                 vexlive::Loop& loop, vexlive::JackSession& session) {
    vexlive::SessionOptions options;
    options.process = process;
    if (!session.open(options, instance, cycle) || !vexlive::loadLoop(loopFile(), cycle.rate, cycle.inputCount, loop))
        return false;
    cycle.loop = &loop;
    return true;
}

TEST(LiveSession, TheProcessCallbackAllocatesNothingUnderAControllerSweep) {
    REQUIRE_JACK();
    sem_init(&g_enough, 0, 0);
    std::unique_ptr<vexhost::Instance> instance;
    ASSERT_TRUE(vexhost::openInstance(VEX50_CLAP, instance));
    vexlive::MidiMap map;
    ASSERT_TRUE(vexlive::parseMidiMap(vexlive::defaultMidiMapText(), instance->params(), map));
    vexlive::AudioCycle cycle;
    cycle.controllers = vexlive::ccTable(map);
    vexlive::Loop loop;
    vexlive::JackSession session;
    ASSERT_TRUE(openLooping(countingCycle, *instance, cycle, loop, session));

    ASSERT_TRUE(session.start(false));
    const pid_t sweep = startSweep(map);
    ASSERT_GT(sweep, 0);
    const bool enough = waitOn(g_enough, 120);
    session.close();
    kill(sweep, SIGTERM);
    waitpid(sweep, nullptr, 0);
    ASSERT_TRUE(enough) << "the sweep did not reach the callback for " << CYCLES << " cycles";

    EXPECT_EQ(g_heapCalls.load(), 0u) << "allocations and frees on the audio thread in " << g_cycles.load() << " cycles";
    EXPECT_GT(cycle.controllerEvents.load(), CYCLES);
    int programs = 0;
    while (cycle.programs.pop()) ++programs;
    EXPECT_GT(programs, 0);
    sem_destroy(&g_enough);
}

constexpr uint64_t WATCHED_FRAMES = RATE / 2;

// What the plug-in played at the period size under watch: the main thread
// clears the figures, then names the size; the audio thread adds up the
// frames the plug-in played at that size and the energy of the first
// output, and once it has heard WATCHED_FRAMES it clears the size and
// posts heard. Once armed, it also posts refused at the first cycle the
// plug-in could not take.
struct SizeWatch {
    std::atomic<jack_nframes_t> size{0};
    uint64_t frames = 0;
    double energy = 0.0;
    sem_t heard;
    std::atomic<bool> armed{false};
    sem_t refused;
};
SizeWatch g_watch;

int watchingCycle(jack_nframes_t frames, void* arg) {
    const auto& cycle = *static_cast<const vexlive::AudioCycle*>(arg);
    const uint64_t played = cycle.framesPlayed.load();
    const uint64_t silent = cycle.silentCycles.load();
    const int result = countedCycle(frames, arg);
    if (cycle.silentCycles.load() != silent && g_watch.armed.exchange(false)) sem_post(&g_watch.refused);
    if (g_watch.size.load() != frames || cycle.framesPlayed.load() == played) return result;
    const auto* out = static_cast<const float*>(jack_port_get_buffer(cycle.outputs[0], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) g_watch.energy += double(out[i]) * out[i];
    g_watch.frames += frames;
    if (g_watch.frames >= WATCHED_FRAMES) {
        g_watch.size.store(0);
        sem_post(&g_watch.heard);
    }
    return result;
}

// The server's period grows past the size the plug-in was activated for,
// shrinks below it, and comes back, under a playing loop. JACK has told the
// session before jack_set_buffer_size returns. A larger period is refused
// (silence) until the main thread reactivates the plug-in, as vex-live's
// loop does, and the plug-in then sounds at the new size. The audio thread
// allocates and frees nothing through it all: not in the refused cycles,
// not after.
TEST(LiveSession, APeriodSizeChangeReactivatesThePluginAndTheCallbackStillAllocatesNothing) {
    REQUIRE_JACK();
    g_heapCalls.store(0);
    sem_init(&g_watch.heard, 0, 0);
    sem_init(&g_watch.refused, 0, 0);
    std::unique_ptr<vexhost::Instance> instance;
    ASSERT_TRUE(vexhost::openInstance(VEX50_CLAP, instance));
    vexlive::AudioCycle cycle;
    vexlive::Loop loop;
    vexlive::JackSession session;
    ASSERT_TRUE(openLooping(watchingCycle, *instance, cycle, loop, session));
    ASSERT_TRUE(session.start(false));

    for (const jack_nframes_t frames : {4096u, 64u, 256u}) {
        const bool larger = frames > cycle.maxFrames;
        g_watch.armed.store(larger);
        ASSERT_EQ(jack_set_buffer_size(session.client(), frames), 0) << frames;
        EXPECT_TRUE(session.figuresChanged()) << frames;
        if (larger) {
            ASSERT_TRUE(waitOn(g_watch.refused, 60)) << "no cycle of " << frames << " frames";
        }
        ASSERT_TRUE(session.reconfigure(false, {})) << frames;
        EXPECT_FALSE(session.figuresChanged()) << frames;
        EXPECT_EQ(cycle.maxFrames, frames);
        g_watch.frames = 0;
        g_watch.energy = 0.0;
        g_watch.size.store(frames);
        ASSERT_TRUE(waitOn(g_watch.heard, 60)) << "the plug-in did not play at " << frames << " frames";
        EXPECT_GT(10.0 * std::log10(g_watch.energy / double(g_watch.frames) + 1e-30), -60.0) << frames << " frames";
        EXPECT_EQ(session.pluginLatency(), 31u);
        const jack_latency_range_t range = session.outputLatency();
        EXPECT_EQ(range.min, 31u);
        EXPECT_EQ(range.max, 31u);
    }
    session.close();
    EXPECT_EQ(g_heapCalls.load(), 0u) << "allocations and frees on the audio thread";
    sem_destroy(&g_watch.heard);
    sem_destroy(&g_watch.refused);
}

}  // namespace
}  // namespace livetest
