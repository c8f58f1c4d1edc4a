#include "bench/tools/bench_automation.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/alloc_counter.h"

namespace vexbench {

namespace {

constexpr double RATE = 48000.0;
constexpr uint32_t BLOCK = 256;
constexpr double BUDGET_MS = 1000.0 * BLOCK / RATE;

// Continuous parameters: the nine front-panel knobs and the small knobs.
constexpr int KNOBS[] = {2, 3, 4, 5, 6, 7, 8, 15, 17, 19, 26, 28, 29};
struct Range {
    double lo, hi;
};
constexpr Range KNOB_RANGE[] = {{0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10},
                                {-12, 0}, {50, 200}, {0, 10}, {0, 10}, {0, 10}, {0, 10}};

// The switches a switch storm flips in turn, with their positions.
struct Switch {
    int id;
    int positions;
};
constexpr Switch SWITCHES[] = {{16, 2}, {18, 3}, {20, 5}, {21, 5}, {22, 5}, {1, 2}, {0, 2}, {14, 3}};

double threadMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return 1e3 * double(ts.tv_sec) + 1e-6 * double(ts.tv_nsec);
}

// What the host does before block b (on its main thread, between blocks);
// returns the events to send with the block.
using Automation = std::function<std::vector<vexhost::EventBytes>(vexhost::Instance&, size_t b)>;

std::vector<vexhost::EventBytes> knobSweep(size_t b) {
    std::vector<vexhost::EventBytes> ev;
    const double phase = 0.5 + 0.5 * std::sin(double(b) * 0.05);
    for (size_t k = 0; k < std::size(KNOBS); ++k) {
        const Range r = KNOB_RANGE[k];
        ev.push_back(vexhost::paramValueEvent(0, clap_id(KNOBS[k]), r.lo + (r.hi - r.lo) * phase));
    }
    return ev;
}

// One switch every 100 ms (4800 samples), cycling through SWITCHES, each to
// its next position.
std::vector<vexhost::EventBytes> switchStorm(size_t b) {
    const size_t from = b * BLOCK, to = from + BLOCK;
    if (from == 0 || from / 4800 == to / 4800 || to % 4800 == 0) return {};
    const size_t n = to / 4800;
    const Switch& s = SWITCHES[n % std::size(SWITCHES)];
    const int pos = int((n / std::size(SWITCHES) + 1) % size_t(s.positions));
    return {vexhost::paramValueEvent(0, clap_id(s.id), double(pos))};
}

// Calls come at the pace of a host playing in real time, one block every
// 5.33 ms: a core switch then takes as many blocks to build as it would
// there, and the worker's catch-up on the live input runs against the
// input's real arrival (back to back, the calls would outrun any worker).
CallStats play(vexhost::Instance& inst, const std::vector<float>& mono, const std::string& name,
               const Automation& automate) {
    CallStats st;
    st.scenario = name;
    std::vector<double> ms;
    vexhost::Audio32 block(2), out(2);
    inst.process({std::vector<float>(BLOCK), std::vector<float>(BLOCK)}, out);  // host buffers sized
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::duration<double, std::milli> period(BUDGET_MS);
    for (size_t b = 0; (b + 1) * BLOCK <= mono.size(); ++b) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  period * double(b)));
        const std::vector<vexhost::EventBytes> ev = automate(inst, b);
        for (auto& c : block) c.assign(mono.begin() + long(b * BLOCK), mono.begin() + long((b + 1) * BLOCK));
        const std::uint64_t heap0 = vextest::allocationCount();
        const double t0 = threadMs();
        inst.process(block, out, ev);
        const double t1 = threadMs();
        st.heapCalls += vextest::allocationCount() - heap0;
        ms.push_back(t1 - t0);
    }
    std::sort(ms.begin(), ms.end());
    st.calls = int(ms.size());
    if (!ms.empty()) {
        st.medianMs = ms[ms.size() / 2];
        st.p999Ms = ms[std::min(ms.size() - 1, size_t(0.999 * double(ms.size())))];
        st.maxMs = ms.back();
    }
    st.overBudget = int(std::count_if(ms.begin(), ms.end(), [](double v) { return v > BUDGET_MS; }));
    return st;
}

vexhost::Status freshInstance(const std::string& path, std::unique_ptr<vexhost::Instance>& inst) {
    if (vexhost::Status s = vexhost::openInstance(path, inst); !s) return s;
    return inst->activate(RATE, 1, BLOCK);
}

}  // namespace

vexhost::Status measureAutomation(const std::string& pluginPath, const std::vector<float>& mono,
                                  std::vector<CallStats>& result, std::uint64_t& activationHeapCalls) {
    result.clear();
    const std::uint64_t before = vextest::allocationCount();
    std::unique_ptr<vexhost::Instance> inst;
    if (vexhost::Status s = freshInstance(pluginPath, inst); !s) return s;
    activationHeapCalls = vextest::allocationCount() - before;
    result.push_back(play(*inst, mono, "steady (no events)", [](vexhost::Instance&, size_t) {
        return std::vector<vexhost::EventBytes>{};
    }));

    if (vexhost::Status s = freshInstance(pluginPath, inst); !s) return s;
    result.push_back(play(*inst, mono, "every knob swept each block",
                          [](vexhost::Instance&, size_t b) { return knobSweep(b); }));

    if (vexhost::Status s = freshInstance(pluginPath, inst); !s) return s;
    result.push_back(play(*inst, mono, "one switch every 100 ms",
                          [](vexhost::Instance&, size_t b) { return switchStorm(b); }));

    // Two states of different core kinds, loaded in turn once a second.
    if (vexhost::Status s = freshInstance(pluginPath, inst); !s) return s;
    std::string states[2];
    inst->saveState(states[0]);
    inst->flushParams({vexhost::paramValueEvent(0, 18, 2), vexhost::paramValueEvent(0, 20, 1),
                       vexhost::paramValueEvent(0, 5, 2.0), vexhost::paramValueEvent(0, 1, 1)});
    inst->saveState(states[1]);
    inst->loadState(states[0]);
    result.push_back(play(*inst, mono, "state loaded every second", [&](vexhost::Instance& host, size_t b) {
        const size_t perSecond = size_t(RATE) / BLOCK;
        if (b > 0 && b % perSecond == 0) host.loadState(states[(b / perSecond) % 2]);
        return std::vector<vexhost::EventBytes>{};
    }));
    return {};
}

}  // namespace vexbench
