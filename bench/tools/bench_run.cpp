/*
 * Runs one configuration through a freshly opened plug-in instance, block by block. It sums the
 * calling thread's CPU time, the wall time and the audio produced for the process calls that
 * follow an untimed lead-in. inputFor builds the two channels: the same signal twice, a delayed
 * and quieter copy, or silence. slice cuts each block from them, and the parameter events go with
 * the first block only. resampled converts the 48 kHz source to the configuration's rate.
 */
#include "bench/tools/bench_run.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace vexbench {

namespace {

constexpr double SOURCE_RATE = 48000.0;
constexpr double PRIME_SECONDS = 0.5;    // untimed: core built, warm-up thread busy
constexpr double SILENCE_SECONDS = 2.5;  // untimed: the instance falls idle after 2 s
constexpr double IDLE_SECONDS = 10.0;

// CPU time of the calling thread only: the plug-in's own worker threads
// (operating-point settling) do not count against the audio thread.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Both channels of the configuration's input.
vexhost::Audio32 inputFor(const Config& c, const std::vector<float>& mono) {
    const std::vector<float> x = resampled(mono, c.rate / SOURCE_RATE);
    if (c.input == Input::Silence) {
        // Silence covers the untimed 2.5 s plus the 10 s measured. At 48 kHz that is 600000
        // samples per channel.
        const size_t n = size_t((SILENCE_SECONDS + IDLE_SECONDS) * c.rate);
        return {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
    }
    std::vector<float> right = x;
    if (c.input == Input::Differing) {
        // A second pickup: delayed by 5 ms and quieter.
        const size_t d = size_t(0.005 * c.rate);
        for (size_t i = 0; i < right.size(); ++i) right[i] = i >= d ? 0.7f * x[i - d] : 0.0f;
    }
    return {x, right};
}

void slice(const vexhost::Audio32& in, size_t from, size_t n, vexhost::Audio32& block) {
    for (size_t c = 0; c < in.size(); ++c) block[c].assign(in[c].begin() + long(from), in[c].begin() + long(from + n));
}

}  // namespace

std::vector<float> resampled(const std::vector<float>& x, double ratio) {
    if (ratio == 1.0 || x.empty()) return x;
    // The length truncates. For example, 1000 samples at ratio 2 give 2000.
    std::vector<float> y(size_t(double(x.size()) * ratio));
    for (size_t i = 0; i < y.size(); ++i) {
        const double p = double(i) / ratio;
        // Example: ratio 2 and i = 3 give p = 1.5, k = 1 and f = 0.5, so the midpoint of x[1] and
        // x[2]. Past the end, the last sample is repeated.
        const size_t k = std::min(size_t(p), x.size() - 1);
        const double f = p - double(k);
        const float next = k + 1 < x.size() ? x[k + 1] : x[k];
        y[i] = float((1.0 - f) * x[k] + f * next);
    }
    return y;
}

vexhost::Status measure(const std::string& pluginPath, const Config& config, const std::vector<float>& mono,
                        int blockSize, int poolThreads, Measurement& result) {
    std::unique_ptr<vexhost::Instance> inst;
    vexhost::HostOptions options;
    options.poolThreads = poolThreads;
    if (vexhost::Status s = vexhost::openInstance(pluginPath, inst, options); !s) return s;
    if (vexhost::Status s = inst->activate(config.rate, 1, uint32_t(blockSize)); !s) return s;
    std::vector<vexhost::EventBytes> events;
    for (const auto& [id, value] : config.params) events.push_back(vexhost::paramValueEvent(0, clap_id(id), value));

    const vexhost::Audio32 in = inputFor(config, mono);
    const size_t total = in[0].size();
    // Only blocks that start at or after this point are timed. At 48 kHz with 256-frame blocks,
    // the lead-in is 24000 frames and the first timed block starts at 24064.
    const size_t untimed = size_t((config.input == Input::Silence ? SILENCE_SECONDS : PRIME_SECONDS) * config.rate);
    vexhost::Audio32 block(2), out(2);
    result = {};
    for (size_t pos = 0; pos < total; pos += size_t(blockSize)) {
        // The last block may be shorter than blockSize.
        const size_t n = std::min(size_t(blockSize), total - pos);
        slice(in, pos, n, block);
        const double w0 = wallSeconds(), t0 = threadSeconds();
        // The parameter values arrive at frame 0 of the first block, so every timed block runs
        // with them applied.
        inst->process(block, out, pos == 0 ? events : std::vector<vexhost::EventBytes>{});
        const double t1 = threadSeconds(), w1 = wallSeconds();
        if (pos >= untimed) {
            result.cpuSeconds += t1 - t0;
            result.wallSeconds += w1 - w0;
            result.audioSeconds += double(n) / config.rate;
            ++result.calls;
        }
    }
    return {};
}

}  // namespace vexbench
