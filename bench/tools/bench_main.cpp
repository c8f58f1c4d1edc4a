// vex-bench [--plugin FILE] [--runs N] [--block N] [--only TEXT] [--seconds S] [--threads N] [--automation]
//           [--iterations [--solver NAME=VALUE]...] [INPUT]
// Prints, per configuration, the real-time factor and the share of one CPU
// core that one plug-in instance needs (the processing thread's CPU time),
// and the wall time per process call (median of the runs). --threads N
// offers the plug-in a host thread pool of N workers. With
// --automation: per automation scenario, the audio thread's CPU time per
// process call and its allocations (48 kHz, 256-frame blocks, at least 20 s).
// With --iterations: per configuration, the distribution of the power
// amplifier's Newton iterations per sample, from the amp core built in this
// process (the plug-in file is not loaded); --solver changes one of its
// solver options for a second run beside the first.
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tools/bench_automation.h"
#include "bench/tools/bench_configs.h"
#include "bench/tools/bench_iterations.h"
#include "bench/tools/bench_run.h"
#include "tools/audio_io.h"
#include "tools/demo_riff.h"

namespace {

struct Options {
    std::string plugin = VEX_BENCH_PLUGIN;
    std::string input;
    int runs = 5;
    int block = 256;
    std::string only;     // measure only configurations whose name contains it
    double seconds = 0;   // repeat the input to at least this length (profiling)
    bool automation = false;
    bool iterations = false;
    std::vector<std::string> solverChanges;  // with --iterations: a second run with these
    int threads = 0;      // workers of the host thread pool offered (0: none)
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--plugin" && hasValue) o.plugin = argv[++i];
        else if (a == "--runs" && hasValue) o.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--block" && hasValue) o.block = std::clamp(std::atoi(argv[++i]), 1, 8192);
        else if (a == "--only" && hasValue) o.only = argv[++i];
        else if (a == "--seconds" && hasValue) o.seconds = std::atof(argv[++i]);
        else if (a == "--threads" && hasValue) o.threads = std::clamp(std::atoi(argv[++i]), 0, 64);
        else if (a == "--automation") o.automation = true;
        else if (a == "--iterations") o.iterations = true;
        else if (a == "--solver" && hasValue) o.solverChanges.push_back(argv[++i]);
        else if (!a.empty() && a[0] != '-') o.input = a;
        else return false;
    }
    return true;
}

// The first channel of a file, at its own rate treated as 48 kHz source.
vexhost::Status loadMono(const std::string& path, std::vector<float>& mono) {
    if (path.empty()) {
        mono = vexrender::demoRiff();
        return {};
    }
    vexrender::AudioSource src;
    if (vexhost::Status s = vexrender::openAudioFile(path, src); !s) return s;
    std::vector<float> frames(size_t(src.frames) * size_t(src.channels));
    const int64_t got = vexrender::readFrames(src, frames.data(), src.frames);
    mono.resize(size_t(got));
    for (int64_t i = 0; i < got; ++i) mono[size_t(i)] = frames[size_t(i) * size_t(src.channels)];
    return {};
}

int reportAutomation(const std::string& plugin, const std::vector<float>& mono) {
    std::vector<vexbench::CallStats> stats;
    std::uint64_t activation = 0;
    if (vexhost::Status s = vexbench::measureAutomation(plugin, mono, stats, activation); !s) {
        std::fprintf(stderr, "vex-bench: %s\n", s.message.c_str());
        return 1;
    }
    if (activation == 0) {
        std::fprintf(stderr, "vex-bench: the plug-in's allocations do not reach the counter\n");
        return 1;
    }
    std::printf("| Scenario | median ms | p99.9 ms | max ms | calls over 5.33 ms | calls | audio-thread allocations + frees |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n");
    for (const vexbench::CallStats& c : stats)
        std::printf("| %s | %.3f | %.3f | %.3f | %d | %d | %llu |\n", c.scenario.c_str(), c.medianMs, c.p999Ms,
                    c.maxMs, c.overBudget, c.calls, static_cast<unsigned long long>(c.heapCalls));
    return 0;
}

// Per configuration the distribution; with solver changes, also the run
// with them and the largest difference they make to the core's output.
int reportIterations(const std::string& only, const std::vector<std::string>& changes, const std::vector<float>& mono) {
    for (const vexbench::Config& c : vexbench::configs()) {
        if (c.name.find(only) == std::string::npos || c.input != vexbench::Input::Identical) continue;
        vexbench::IterationRun base, changed;
        std::string why;
        if (!vexbench::countIterations(c, mono, {}, base, why) ||
            (!changes.empty() && !vexbench::countIterations(c, mono, changes, changed, why))) {
            std::printf("\n%s: %s\n", c.name.c_str(), why.c_str());
            continue;
        }
        vexbench::printIterations(c.name, base.counts);
        if (changes.empty()) continue;
        std::string label = c.name + " with";
        for (const std::string& ch : changes) label += " " + ch;
        vexbench::printIterations(label, changed.counts);
        double peak = 0, diff = 0;
        for (size_t k = 0; k < base.output.size(); ++k) {
            peak = std::max(peak, std::fabs(base.output[k]));
            diff = std::max(diff, std::fabs(base.output[k] - changed.output[k]));
        }
        std::printf("\nlargest output difference %.3g of full scale (output peak %.3g)\n", diff, peak);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_NUMERIC, "C");
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: vex-bench [--plugin FILE] [--runs N] [--block N] [--only TEXT] [--seconds S] [--threads N] "
                             "[--automation] [--iterations [--solver NAME=VALUE]...] [INPUT]\n");
        return 2;
    }
    std::vector<float> mono;
    if (vexhost::Status s = loadMono(opt.input, mono); !s) {
        std::fprintf(stderr, "vex-bench: %s\n", s.message.c_str());
        return 1;
    }
    if (opt.automation) opt.seconds = std::max(opt.seconds, 20.0);
    const std::vector<float> once = mono;
    while (!once.empty() && double(mono.size()) < opt.seconds * vexrender::DEMO_SAMPLE_RATE)
        mono.insert(mono.end(), once.begin(), once.end());
    if (opt.automation) return reportAutomation(opt.plugin, mono);
    if (opt.iterations) return reportIterations(opt.only, opt.solverChanges, mono);
    std::printf("| Configuration | Real-time factor | CPU (%% of one core) | Wall time per call (µs) |\n"
                "|---|---:|---:|---:|\n");
    for (const vexbench::Config& c : vexbench::configs()) {
        if (c.name.find(opt.only) == std::string::npos) continue;
        std::vector<double> shares, walls;
        for (int r = 0; r < opt.runs; ++r) {
            vexbench::Measurement m;
            if (vexhost::Status s = vexbench::measure(opt.plugin, c, mono, opt.block, opt.threads, m); !s) {
                std::fprintf(stderr, "vex-bench: %s: %s\n", c.name.c_str(), s.message.c_str());
                return 1;
            }
            shares.push_back(m.audioSeconds > 0 ? m.cpuSeconds / m.audioSeconds : 0.0);
            walls.push_back(m.calls > 0 ? m.wallSeconds / m.calls : 0.0);
        }
        std::sort(shares.begin(), shares.end());
        std::sort(walls.begin(), walls.end());
        const double share = shares[shares.size() / 2];
        std::printf("| %s | %.1f | %.3f | %.0f |\n", c.name.c_str(), share > 0 ? 1.0 / share : 0.0, 100.0 * share,
                    1e6 * walls[walls.size() / 2]);
        std::fflush(stdout);
    }
    return 0;
}
