// The live session in the test's own process, so that the process callback
// can be watched: a wrapper around it counts the allocations and frees the
// JACK process thread makes inside it (per-thread counter) while a foot
// controller sweeps every mapped control each cycle and changes the program
// every second, and while a looped file plays.

#include <gtest/gtest.h>
#include <semaphore.h>

#include <atomic>
#include <memory>

#include "live/audio_cycle.h"
#include "live/jack_session.h"
#include "live/loop_player.h"
#include "live/midi_map.h"
#include "tests/live/jack_server.h"
#include "tests/live/live_fixture.h"
#include "tests/live/probe_client.h"
#include "tests/support/alloc_counter.h"

namespace livetest {
namespace {

constexpr uint64_t CYCLES = 4 * RATE / 256;  // four seconds
constexpr int PROGRAM_EVERY = RATE / 256;    // about a second

std::atomic<uint64_t> g_heapCalls{0};
std::atomic<uint64_t> g_cycles{0};
sem_t g_enough;

int countingCycle(jack_nframes_t frames, void* arg) {
    const uint64_t before = vextest::allocationCount();
    const int result = vexlive::processCycle(frames, arg);
    g_heapCalls.fetch_add(vextest::allocationCount() - before);
    if (g_cycles.fetch_add(1) + 1 == CYCLES) sem_post(&g_enough);
    return result;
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

    Probe probe(sharedServer().name());
    ASSERT_TRUE(probe.ok());
    std::vector<int> controllers;
    for (const vexlive::MidiBinding& b : map.bindings) controllers.push_back(b.cc);
    probe.sweep(controllers, PROGRAM_EVERY);
    ASSERT_TRUE(session.start(false));
    ASSERT_EQ(jack_connect(probe.client(), probe.midiName().c_str(), "vex50:midi_in"), 0);
    ASSERT_TRUE(waitOn(g_enough, 120));
    session.close();
    probe.stopSweep();

    EXPECT_EQ(g_heapCalls.load(), 0u) << "allocations and frees on the audio thread in " << g_cycles.load() << " cycles";
    EXPECT_GT(cycle.controllerEvents.load(), CYCLES);
    int programs = 0;
    while (cycle.programs.pop()) ++programs;
    EXPECT_GT(programs, 0);
    sem_destroy(&g_enough);
}

}  // namespace
}  // namespace livetest
