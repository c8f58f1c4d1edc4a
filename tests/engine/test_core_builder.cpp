// Engines that build their cores on a worker: the core heard plays on until
// the new one has arrived, requests superseded while a build runs are
// dropped, and the core arrives warmed up on the input it was asked with.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "circuit/parts.h"
#include "dk/denormals.h"
#include "engine/core_builder.h"
#include "engine/core_factory.h"
#include "engine/engine.h"
#include "engine/latest_slot.h"
#include "engine/spsc_ring.h"

namespace {

constexpr double RATE = 48000.0;
constexpr int BLOCK = 256;

vex::Target nlTarget(int os) {
    vex::Target t;
    t.parts = vex::stockParts();
    t.distortion = true;
    t.os = os;
    return t;
}

std::vector<float> sine(size_t n, size_t from = 0) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(0.3 * std::sin(2.0 * 3.14159265358979 * 220.0 * double(i + from) / RATE));
    return x;
}

// Engines built alike: one builds on a worker, its twin builds nothing new.
struct Pair {
    std::unique_ptr<vex::Engine> worker, twin;
    Pair() {
        for (auto* e : {&worker, &twin}) {
            *e = std::make_unique<vex::Engine>(RATE);
            (*e)->alignDelay = 31;
            (*e)->setTarget(nlTarget(2));
        }
        worker->startBuilder();
    }
    // One block of the sine through both; true when their outputs agree.
    bool block(size_t b) {
        std::vector<float> a = sine(BLOCK, b * BLOCK), c = a;
        worker->block(a.data(), BLOCK);
        twin->block(c.data(), BLOCK);
        return a == c;
    }
};

TEST(CoreBuilder, TheHeardCorePlaysOnUntilTheNewOneArrives) {
    Pair p;
    for (size_t b = 0; b < 40; ++b) ASSERT_TRUE(p.block(b));
    p.worker->setTarget(nlTarget(4));
    EXPECT_TRUE(p.worker->switching());
    ASSERT_TRUE(p.block(40));  // requested, not built yet: the old core alone
    p.worker->awaitBuilder();
    EXPECT_TRUE(p.worker->awaiting);
    EXPECT_TRUE(p.block(41)) << "still in step: the new core only catches up on the block it missed";
    EXPECT_FALSE(p.worker->awaiting);
    ASSERT_TRUE(p.worker->next);
    EXPECT_EQ(p.worker->next->osOf(), 4);
    // It replayed the 150 ms before its request on the worker: only the
    // blocks that arrived meanwhile are left.
    EXPECT_LE(p.worker->warmed + p.worker->pending, 2 * BLOCK);
    size_t b = 42;
    while (p.worker->switching() && b < 200) p.block(b++);
    EXPECT_FALSE(p.worker->switching());
    EXPECT_EQ(p.worker->cur->osOf(), 4);
}

TEST(CoreBuilder, TheNewestTargetWins) {
    Pair p;
    for (size_t b = 0; b < 10; ++b) p.block(b);
    for (int os : {4, 1, 4, 1}) p.worker->setTarget(nlTarget(os));
    p.worker->awaitBuilder();
    p.block(10);
    ASSERT_TRUE(p.worker->next) << "the newest request's core has arrived";
    EXPECT_EQ(p.worker->next->osOf(), 1);
    EXPECT_FALSE(p.worker->awaiting);
}

TEST(CoreBuilder, BackToTheHeardKindDropsTheRequest) {
    Pair p;
    for (size_t b = 0; b < 10; ++b) p.block(b);
    p.worker->setTarget(nlTarget(4));
    p.worker->setTarget(nlTarget(2));
    EXPECT_FALSE(p.worker->switching());
    p.worker->awaitBuilder();
    // The 4x core answers a request since withdrawn: it is discarded, and
    // the 2x core heard plays on as if nothing had been asked.
    for (size_t b = 10; b < 40; ++b) ASSERT_TRUE(p.block(b)) << b;
    EXPECT_FALSE(p.worker->switching());
    EXPECT_EQ(p.worker->cur->osOf(), 2);
}

// The worker runs a new core on the live input after its request as well.
// Fed before the request is even made, the samples are all in the ring when
// the worker gets there, so that what it does is deterministic: samples
// before the request's start are passed over, the core comes back having
// seen every sample up to the last fed (exactly as a core fed the same
// samples here), and at a gap it stops short of it.
TEST(CoreBuilder, TheNewCoreCatchesUpOnTheLiveInput) {
    dk::ScopedFlushDenormals ftz;  // as on the worker
    const vex::Target t = nlTarget(2);
    const int32_t size = 7200;
    const std::vector<float> ring = sine(size_t(size)), live = sine(1000, size_t(size));
    const int64_t start = 50000;
    struct Case {
        const char* name;
        int skip;     // live samples left out of the feed, from the first
        int stale;    // samples before start fed too
        int64_t fed;  // samples the core should have been fed
    };
    for (const Case c : {Case{"in step", 0, 0, 1000}, Case{"older first", 0, 300, 1000}, Case{"gap", 1, 0, 0}}) {
        vex::CoreBuilder builder(RATE, 31, size_t(size));
        std::vector<float> stale(size_t(c.stale), 0.5f);
        builder.feed(start - c.stale, stale.data(), c.stale);
        builder.feed(start + c.skip, live.data() + c.skip, 1000 - c.skip);
        builder.request(t, 7, ring, 0, size, start, false);
        builder.waitIdle();
        std::unique_ptr<vex::CoreBase> core(builder.take());
        ASSERT_TRUE(core) << c.name;
        EXPECT_EQ(core->ticket, 7u);
        EXPECT_EQ(core->liveFrom, start + c.fed) << c.name;
        std::unique_ptr<vex::CoreBase> here(vex::buildCore(t, RATE, 31));
        for (float x : ring) vex::sampleThrough(*here, x);
        for (int64_t i = 0; i < c.fed; ++i) vex::sampleThrough(*here, live[size_t(i)]);
        for (int i = 0; i < 500; ++i) {
            const double x = 0.2 * std::sin(0.05 * i);
            ASSERT_EQ(vex::sampleThrough(*core, x), vex::sampleThrough(*here, x)) << c.name << " " << i;
        }
    }
}

TEST(LatestSlot, TheConsumerSeesOnlyTheNewestValue) {
    vex::LatestSlot<int> slot;
    EXPECT_FALSE(slot.fetch());
    for (int v : {1, 2, 3}) {
        slot.back() = v;
        slot.publish();
    }
    ASSERT_TRUE(slot.fetch());
    EXPECT_EQ(slot.front(), 3);
    EXPECT_FALSE(slot.fetch());
    slot.back() = 4;
    slot.publish();
    ASSERT_TRUE(slot.fetch());
    EXPECT_EQ(slot.front(), 4);
}

TEST(SpscRing, KeepsOrderAndRefusesWhenFull) {
    vex::SpscRing<int, 4> ring;
    for (int v = 0; v < 4; ++v) EXPECT_TRUE(ring.push(v));
    EXPECT_FALSE(ring.push(4));
    int v = -1;
    for (int want = 0; want < 4; ++want) {
        ASSERT_TRUE(ring.pop(v));
        EXPECT_EQ(v, want);
    }
    EXPECT_FALSE(ring.pop(v));
}

}  // namespace
