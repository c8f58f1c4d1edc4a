#include "bench/tools/bench_automation.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "clap/vex_params.h"
#include "tests/support/alloc_counter.h"

namespace vexbench {

namespace {

constexpr double RATE = 48000.0;
constexpr uint32_t BLOCK = 256;
constexpr double BUDGET_MS = 1000.0 * BLOCK / RATE;

// Continuous parameters, the nine front-panel knobs and the small knobs,
// with the range a sweep covers.
struct Knob {
    int id;
    double lo, hi;
};
constexpr Knob KNOBS[] = {
    {P_VOLUME1, 0, 10},  {P_VOLUME2, 0, 10}, {P_LEVEL1, 0, 10},        {P_TREBLE, 0, 10},       {P_MIDDLE, 0, 10},
    {P_BASS, 0, 10},     {P_MASTER, 0, 10},  {P_OUTPUT_LEVEL, -12, 0}, {P_INST_LEVEL, 50, 200}, {P_PRESENCE, 0, 10},
    {P_MISMATCH, 0, 10}, {P_REVERB, 0, 10},  {P_REVERB_NONLIN, 0, 10},
};

// The switches a switch storm flips in turn, with their positions.
struct Switch {
    int id;
    int positions;
};
constexpr Switch SWITCHES[] = {{P_DISTORTION, 2}, {P_OVERSAMPLING, 3}, {P_TUBE_V101, 5},  {P_TUBE_V102, 5},
                               {P_TUBE_V103, 5},  {P_CHANNEL, 2},      {P_INPUT_JACK, 2}, {P_TAPER, 3}};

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
    for (const Knob& k : KNOBS) ev.push_back(vexhost::paramValueEvent(0, clap_id(k.id), k.lo + (k.hi - k.lo) * phase));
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
    inst->flushParams({vexhost::paramValueEvent(0, P_OVERSAMPLING, 2), vexhost::paramValueEvent(0, P_TUBE_V101, 1),
                       vexhost::paramValueEvent(0, P_TREBLE, 2.0), vexhost::paramValueEvent(0, P_CHANNEL, 1)});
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
