// The live session in the test's own process, so that the process callback
// can be watched: a wrapper around it counts the allocations and frees the
// JACK process thread makes inside it (per-thread counter) while a foot
// controller sweeps every mapped control each cycle and changes the program
// every second, and while a looped file plays. The sweep comes from another
// process, as a controller's would (JACK hands buffers between clients in
// ways ThreadSanitizer cannot see, so both sides in one process would look
// like a race to it).

#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

// Every cycle's allocations count; the cycles count once the sweep has
// reached the callback.
int countingCycle(jack_nframes_t frames, void* arg) {
    const uint64_t before = vextest::allocationCount();
    const int result = vexlive::processCycle(frames, arg);
    g_heapCalls.fetch_add(vextest::allocationCount() - before);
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

TEST(LiveSession, TheProcessCallbackAllocatesNothingUnderAControllerSweep) {
    REQUIRE_JACK();
    sem_init(&g_enough, 0, 0);
    std::unique_ptr<vexhost::Instance> instance;
    ASSERT_TRUE(vexhost::openInstance(VEX50_CLAP, instance));
    vexlive::MidiMap map;
    ASSERT_TRUE(vexlive::parseMidiMap(vexlive::defaultMidiMapText(), instance->params(), map));
    vexlive::AudioCycle cycle;
    cycle.controllers = vexlive::ccTable(map);
    vexlive::Loop loop;  // outlives the session, whose callback plays it
    vexlive::JackSession session;
    vexlive::SessionOptions options;
    options.process = countingCycle;
    ASSERT_TRUE(session.open(options, *instance, cycle));
    ASSERT_TRUE(vexlive::loadLoop(loopFile(), cycle.rate, cycle.inputCount, loop));
    cycle.loop = &loop;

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

}  // namespace
}  // namespace livetest
