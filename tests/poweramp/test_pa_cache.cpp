// The process-wide cache of settled power-amp operating points.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "poweramp/pa_cache.h"

namespace {

using vex::PaDk;

// Same 0.6 s settle length as the cache. At 48000 Hz it is 28800 samples and at 16000 Hz it is
// 9600. A core's samples count equal to this marks a full settle, and 0 marks an unsettled core.
long long settleSamples(double rate) { return static_cast<long long>(0.6 * rate); }

// Reads the busy set under the cache's own mutex, so the check cannot interleave with a worker
// adding or removing the key.
bool isBusy(const std::string& key) {
    std::lock_guard<std::mutex> lock(PaDk::mtx());
    return PaDk::busy().count(key) != 0;
}

bool anyBusy() {
    std::lock_guard<std::mutex> lock(PaDk::mtx());
    return !PaDk::busy().empty();
}

std::size_t cacheSize() {
    std::lock_guard<std::mutex> lock(PaDk::mtx());
    return PaDk::cache().size();
}

// Polls every millisecond and does not return until a worker has marked the key busy.
void waitUntilBusy(const std::string& key) {
    while (!isBusy(key)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(PaKey, PresenceIsLeftOutRateAndMismatchAreIn) {
    const tpa::Vals a = vex::defaultPaVals(0.2, 0), b = vex::defaultPaVals(0.8, 0);
    // The key is the rate printed with six decimals followed by the raw bytes of Vals. Equal keys
    // for presence 0.2 and 0.8 show that presence does not reach those bytes.
    const std::string k = PaDk::keyOf(48000, a);
    EXPECT_EQ(k, PaDk::keyOf(48000, b));
    EXPECT_NE(k, PaDk::keyOf(48000, vex::defaultPaVals(0.2, 0.08)));
    EXPECT_NE(k, PaDk::keyOf(96000, a));
    EXPECT_EQ(k.size(), 12u + sizeof(tpa::Vals));  // raw bytes, zeros included
    EXPECT_EQ(k.substr(0, 12), "48000.000000");
    EXPECT_EQ(PaDk::keyOf(44100.25, a).substr(0, 12), "44100.250000");
}

// Activation and the warm-up thread build their values from the stock parts;
// every later request goes through the same mapping, so the keys meet. A
// value computed as a product (22 * 1e-9) would not.
TEST(PaKey, StockPartsGiveTheDefaultValuesBytewise) {
    const double rate = 48000;
    EXPECT_EQ(PaDk::keyOf(rate, vex::defaultPaVals(0.5, 0)), PaDk::keyOf(rate, tpa::Vals{}));
    EXPECT_EQ(PaDk::keyOf(rate, vex::paVals(vex::stockParts(), 0.3, 0.05)),
              PaDk::keyOf(rate, vex::defaultPaVals(0.7, 0.05)));
    tpa::Vals product;
    // Keys compare bytes, so a value whose bits differ from the default only by rounding still
    // gives a different key.
    product.cPiA = 22 * 1e-9;
    EXPECT_NE(PaDk::keyOf(rate, product), PaDk::keyOf(rate, tpa::Vals{}));
}

TEST(PaKey, PartsMapOntoValues) {
    vex::Parts p = vex::stockParts();
    const struct {
        double* part;
        double tpa::Vals::*val;
    } rows[] = {
        {&p.pa41, &tpa::Vals::cIn1},    {&p.pa42, &tpa::Vals::cIn2},     {&p.pa43, &tpa::Vals::cPiA},
        {&p.pa14, &tpa::Vals::cPiB},    {&p.pa15, &tpa::Vals::cPlates},  {&p.pa44, &tpa::Vals::cDrive},
        {&p.pa17, &tpa::Vals::rFbShunt}, {&p.pa12, &tpa::Vals::potPres}, {&p.pa13, &tpa::Vals::cPres},
        {&p.pa16, &tpa::Vals::rFb},
    };
    // Each part gets its own value, 1000 + row, so a mapping that swaps two parts fails at that
    // row's index.
    for (std::size_t k = 0; k < std::size(rows); ++k) *rows[k].part = 1000.0 + k;
    const tpa::Vals v = vex::paVals(p, 0.25, 0.03);
    for (std::size_t k = 0; k < std::size(rows); ++k) EXPECT_EQ(v.*rows[k].val, 1000.0 + k) << k;
    EXPECT_EQ(v.presence, 0.25);
    EXPECT_EQ(v.mismatch, 0.03);
}

TEST(PaCache, TwoPresencesShareOneSettledEntry) {
    const double rate = 48000;
    // true allows settling when the key is missing, and nullptr means no stop flag.
    const tpa::Core first = PaDk::settled(rate, vex::defaultPaVals(0.2, 0), true, nullptr);
    const std::size_t size = cacheSize();
    const tpa::Core second = PaDk::settled(rate, vex::defaultPaVals(0.9, 0), true, nullptr);
    // The size is unchanged because both presences map to one key.
    EXPECT_EQ(cacheSize(), size);
    EXPECT_EQ(first.samples, settleSamples(rate));
    EXPECT_EQ(second.samples, settleSamples(rate));
    // The cached core keeps the default presence.
    EXPECT_EQ(second.vals.presence, 0.5);  // the caller applies its own presence
    EXPECT_EQ(second.rail[0], first.rail[0]);
    EXPECT_EQ(second.peak, 0.0);
}

TEST(PaCache, NoSettlePathNeverSettles) {
    const double rate = 48000;
    PaDk::settled(rate, vex::defaultPaVals(0.5, 0), true, nullptr);
    const std::size_t size = cacheSize();

    // With settling not allowed and no entry at 22050 Hz, a cold core comes back at the requested
    // rate and nothing is stored.
    const tpa::Core cold = PaDk::settled(22050, vex::defaultPaVals(0.5, 0), false, nullptr);
    EXPECT_EQ(cold.samples, 0);
    EXPECT_EQ(cold.rate, 22050);
    EXPECT_FALSE(PaDk::has(22050, vex::defaultPaVals(0.5, 0)));

    // With settling not allowed, a missing mismatch falls back to the zero-mismatch entry at the
    // same rate. That entry comes back fully settled but with mismatch 0, and no new key is
    // stored.
    const tpa::Core fallback = PaDk::settled(rate, vex::defaultPaVals(0.5, 0.03), false, nullptr);
    EXPECT_EQ(fallback.samples, settleSamples(rate));
    EXPECT_EQ(fallback.vals.mismatch, 0.0);  // the caller applies the actual mismatch
    EXPECT_FALSE(PaDk::has(rate, vex::defaultPaVals(0.5, 0.03)));
    EXPECT_EQ(cacheSize(), size);
    EXPECT_FALSE(anyBusy());
}

TEST(PaCache, AbortBeforeTheFirstSampleLeavesNothing) {
    // The stop flag is already set, so settling gives up before running a sample and leaves
    // neither an entry nor a busy mark.
    const std::atomic<bool> stop{true};
    const tpa::Vals v = vex::defaultPaVals(0.5, 0.01);
    const tpa::Core c = PaDk::settled(24000, v, true, &stop);
    EXPECT_EQ(c.samples, 0);
    EXPECT_FALSE(PaDk::has(24000, v));
    EXPECT_FALSE(anyBusy());
}

TEST(PaCache, AbortStopsAtTheNextCheckAndLeavesNothing) {
    // 192000 Hz gives the longest settle here (115200 samples), so the worker is still running
    // when stop is set 20 ms later.
    const double rate = 192000;
    const tpa::Vals v = vex::defaultPaVals(0.5, 0.02);
    std::atomic<bool> stop{false};
    tpa::Core result;
    std::thread worker([&] { result = PaDk::settled(rate, v, true, &stop); });
    waitUntilBusy(PaDk::keyOf(rate, v));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    worker.join();
    EXPECT_LT(result.samples, settleSamples(rate));
    // The stop flag is only looked at between blocks of 2048 samples, so an aborted count is a
    // multiple of 2048.
    EXPECT_EQ(result.samples % 2048, 0);
    EXPECT_FALSE(PaDk::has(rate, v));
    EXPECT_FALSE(anyBusy());
}

// A second worker asking for a key being settled gets an unsettled core at
// once instead of settling it again.
TEST(PaCache, ConcurrentWorkersOnOneKeySettleOnce) {
    const double rate = 96000;
    const tpa::Vals v = vex::defaultPaVals(0.5, 0.04);
    const std::string key = PaDk::keyOf(rate, v);
    const std::atomic<bool> stop{false};
    tpa::Core first;
    std::thread worker([&] { first = PaDk::settled(rate, v, true, &stop); });
    waitUntilBusy(key);
    // The key is busy, so this call returns an unsettled core straight away instead of waiting or
    // settling it too.
    const tpa::Core second = PaDk::settled(rate, v, true, &stop);
    EXPECT_EQ(second.samples, 0);
    EXPECT_TRUE(isBusy(key));  // still the first worker's
    worker.join();
    EXPECT_EQ(first.samples, settleSamples(rate));
    EXPECT_TRUE(PaDk::has(rate, v));
    EXPECT_FALSE(anyBusy());
}

TEST(PaCache, RacingWorkersLeaveOneEntryAndNoBookkeeping) {
    const double rate = 16000;
    const tpa::Vals v = vex::defaultPaVals(0.5, 0.06);
    const std::atomic<bool> stop{false};
    constexpr int N = 4;
    std::vector<tpa::Core> got(N);
    std::latch start(N);
    std::vector<std::thread> workers;
    for (int w = 0; w < N; ++w)
        workers.emplace_back([&, w] {
            // The latch releases all four threads together, so they race on one key.
            start.arrive_and_wait();
            got[w] = PaDk::settled(rate, v, true, &stop);
        });
    for (std::thread& t : workers) t.join();
    int settledOnes = 0;
    for (const tpa::Core& c : got) {
        // Each result is either a full settle or an unsettled core handed out while another thread
        // held the key.
        EXPECT_TRUE(c.samples == 0 || c.samples == settleSamples(rate)) << c.samples;
        settledOnes += c.samples == settleSamples(rate);
    }
    EXPECT_GE(settledOnes, 1);
    EXPECT_TRUE(PaDk::has(rate, v));
    EXPECT_FALSE(anyBusy());
}

// Cheap stand-ins for cached cores: only the mismatch matters to eviction.
tpa::Core coreWithMismatch(double m) {
    tpa::Core c;
    c.vals.mismatch = m;
    return c;
}

std::string keyNo(char prefix, int k) {
    std::string key(1, prefix);
    key += std::to_string(k);
    return key;
}

TEST(PaCache, EvictionAtThe65thKeyKeepsBalancedEntries) {
    // The cache mutex is held for the whole test, and the saved entries are put back at the end.
    std::lock_guard<std::mutex> lock(PaDk::mtx());
    auto& cache = PaDk::cache();
    const auto saved = cache;
    cache.clear();
    // This makes 32 entries with mismatch 0 (even k) and 32 with 0.05 (odd k).
    for (int k = 0; k < 64; ++k) PaDk::put(keyNo('k', k), coreWithMismatch(k % 2 ? 0.05 : 0.0));
    EXPECT_EQ(cache.size(), 64u);
    // The 65th key triggers eviction of every entry with nonzero mismatch. That leaves the 32
    // balanced entries plus the new key, 33 in all.
    PaDk::put("k64", coreWithMismatch(0.05));
    EXPECT_EQ(cache.size(), 33u);
    for (const auto& [key, core] : cache) {
        if (key == "k64") continue;
        EXPECT_EQ(core.vals.mismatch, 0.0) << key;
    }

    cache.clear();
    for (int k = 0; k < 64; ++k) PaDk::put(keyNo('b', k), coreWithMismatch(0.0));
    // With every entry balanced, eviction clears all 64 older keys and only the new one remains.
    PaDk::put("b64", coreWithMismatch(0.0));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.count("b64"), 1u);
    cache = saved;
}

}  // namespace
