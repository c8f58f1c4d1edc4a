// The process-wide cache of settled power-amp operating points.
#include <charconv>

#include "dk/denormals.h"
#include "poweramp/pa_cache.h"

namespace vex {
namespace {

constexpr std::size_t MAX_ENTRIES = 64;
constexpr long long ABORT_CHECK = 2048;  // samples between tests of the abort flag
constexpr double SETTLE_SECONDS = 0.6;

tpa::Core unsettled(double rate, const tpa::Vals& v) {
    tpa::Core c;
    c.init(rate, v);
    return c;
}

// One worker fewer on key; the caller holds mtx().
void release(const std::string& key) {
    const auto it = PaDk::busy().find(key);
    if (it != PaDk::busy().end() && --it->second <= 0) PaDk::busy().erase(it);
}

}  // namespace

std::map<std::string, tpa::Core>& PaDk::cache() {
    static std::map<std::string, tpa::Core> entries;
    return entries;
}

std::map<std::string, int>& PaDk::busy() {
    static std::map<std::string, int> workers;
    return workers;
}

std::mutex& PaDk::mtx() {
    static std::mutex m;
    return m;
}

// The rate is written like "%f" in the C locale whatever the process locale;
// the values follow as raw bytes (zeros included), so the string is built
// with explicit lengths.
std::string PaDk::keyOf(double rate, const tpa::Vals& vals) {
    char text[400];
    const auto res = std::to_chars(text, text + sizeof text, rate, std::chars_format::fixed, 6);
    tpa::Vals v = vals;
    v.presence = 0.5;
    std::string key(text, res.ptr);
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
    return key;
}

bool PaDk::has(double rate, const tpa::Vals& vals) {
    const std::string key = keyOf(rate, vals);
    std::lock_guard<std::mutex> lock(mtx());
    return cache().count(key) != 0;
}

void PaDk::put(const std::string& key, const tpa::Core& core) {
    auto& entries = cache();
    if (entries.size() >= MAX_ENTRIES) {
        std::erase_if(entries, [](const auto& e) { return e.second.vals.mismatch != 0.0; });
        if (entries.size() >= MAX_ENTRIES) entries.clear();
    }
    entries.insert_or_assign(key, core);
}

tpa::Core PaDk::settled(double rate, const tpa::Vals& vals, bool settle, const std::atomic<bool>* abort) {
    tpa::Vals v = vals;
    v.presence = 0.5;
    const std::string key = keyOf(rate, v);
    std::unique_lock<std::mutex> lock(mtx());
    if (const auto it = cache().find(key); it != cache().end()) return it->second;

    if (!settle) {
        tpa::Vals balanced = v;
        balanced.mismatch = 0.0;
        if (const auto it = cache().find(keyOf(rate, balanced)); it != cache().end()) return it->second;
        lock.unlock();
        return unsettled(rate, v);
    }
    if (abort && busy()[key]++ > 0) {
        release(key);  // another worker is settling this key already
        lock.unlock();
        return unsettled(rate, v);
    }
    lock.unlock();

    tpa::Core core = unsettled(rate, v);
    // Decaying transients would otherwise crawl through denormals, and every
    // thread that settles (main, warm-up, curve job) then caches identical bits.
    dk::ScopedFlushDenormals ftz;
    const auto n = static_cast<long long>(SETTLE_SECONDS * rate);
    for (long long s = 0; s < n; ++s) {
        if (abort && s % ABORT_CHECK == 0 && abort->load()) {
            lock.lock();
            release(key);
            return core;
        }
        core.run(0.0, 0.0, 0.0, 0.0);
    }
    core.peak = 0.0;
    lock.lock();
    if (abort) release(key);
    put(key, core);
    return core;
}

}  // namespace vex
