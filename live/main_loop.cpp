#include "live/main_loop.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

namespace vexlive {

using vexhost::Instance;

namespace {

using Clock = std::chrono::steady_clock;

// The loop turns at least this often to read what the audio and JACK
// threads left in atomics (they never wake it: no system call there).
constexpr int TURN_MS = 25;
constexpr int STATUS_MS = 500;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The plug-in's timers on this loop: each fires at its own period from its
// registration on.
class TimerTicks {
public:
    void fireDue(Instance& instance, int64_t now) {
        std::map<clap_id, int64_t> next;
        for (const vexhost::TimerRecord& t : instance.timers()) {
            const auto known = due_.find(t.id);
            int64_t at = known == due_.end() ? now + t.periodMs : known->second;
            if (at <= now) {
                instance.fireTimer(t.id);
                at = std::max(at + int64_t(t.periodMs), now + 1);
            }
            next[t.id] = at;
        }
        due_.swap(next);
    }
    int untilNext(int64_t now) const {
        int64_t wait = TURN_MS;
        for (const auto& [id, at] : due_) wait = std::min(wait, std::max<int64_t>(at - now, 0));
        return int(wait);
    }

private:
    std::map<clap_id, int64_t> due_;
};

// Coalesces the changes of one turn per parameter and prints them.
void showNotes(Instance& instance, AudioCycle& cycle, bool verbose) {
    std::map<clap_id, ParamNote> latest;
    while (auto note = cycle.notes.pop()) latest[note->param] = *note;
    if (!verbose || latest.empty()) return;
    const std::vector<vexhost::ParamInfo> params = instance.params();
    for (auto& [param, note] : latest) {
        const double value = note.cc < 0 ? instance.paramValue(param).value_or(note.value) : note.value;
        std::string name = std::to_string(param);
        for (const vexhost::ParamInfo& p : params)
            if (p.id == param) name = p.name;
        const std::string text = instance.valueToText(param, value).value_or(std::to_string(value));
        const std::string source = note.cc < 0 ? "editor" : "CC" + std::to_string(note.cc);
        std::printf("%s = %s (%s)\n", name.c_str(), text.c_str(), source.c_str());
    }
    std::fflush(stdout);
}

// Program changes the audio thread noted since the last turn: only the
// latest is loaded (the ones before it would be replaced at once), here on
// the main thread as the plug-in's preset-load extension asks.
void takePrograms(Instance& instance, AudioCycle& cycle, const PresetBank& bank, LoopResult& result) {
    std::optional<uint8_t> latest;
    while (auto program = cycle.programs.pop()) {
        latest = program;
        ++result.programChanges;
    }
    if (!latest) return;
    std::string name;
    if (vexhost::Status s = loadProgram(instance, bank, *latest, name); !s) {
        std::fprintf(stderr, "vex-live: %s\n", s.message.c_str());
        return;
    }
    std::printf("vex-live: program %d: %s\n", int(*latest), name.c_str());
    std::fflush(stdout);
}

std::string statusText(const AudioCycle& cycle) {
    const CycleSummary cpu = cycle.cpu.summary();
    const double periodMs = cycle.rate ? 1e3 * cycle.maxFrames / cycle.rate : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "xruns %llu  |  %u Hz, %u frames (%.2f ms)  |  callback p99 %.2f ms, max %.2f ms",
                  static_cast<unsigned long long>(cycle.xruns.load()), cycle.rate, cycle.maxFrames, periodMs,
                  cpu.p99 / 1e6, cpu.max / 1e6);
    return text;
}

bool signalled(int fd) {
    signalfd_siginfo info;
    return read(fd, &info, sizeof info) == ssize_t(sizeof info);
}

}  // namespace

LoopResult runMainLoop(const LoopSetup& s) {
    LoopResult result;
    TimerTicks timers;
    int64_t nextStatus = 0;
    for (;;) {
        pollfd fds[2] = {{s.signalFd, POLLIN, 0}, {s.window ? s.window->connection() : -1, POLLIN, 0}};
        poll(fds, 2, timers.untilNext(nowMs()));
        if ((fds[0].revents & POLLIN) && signalled(s.signalFd)) {
            result.end = LoopEnd::signalled;
            break;
        }
        if (s.window && !s.window->handleEvents()) {
            result.end = LoopEnd::closed;
            break;
        }
        const int64_t now = nowMs();
        timers.fireDue(*s.instance, now);
        if (s.instance->takeCallbackRequest()) s.instance->runOnMainThread();
        s.instance->takeFlushRequest();  // the next process call carries the editor's events
        const bool restart = s.instance->takeRestartRequest();
        if (restart || s.session->figuresChanged()) {
            if (vexhost::Status st = s.session->reconfigure(restart, s.reloadLoop); !st) {
                result = {LoopEnd::failed, st.message, result.programChanges};
                break;
            }
            std::printf("vex-live: now at %s\n", s.session->figuresText().c_str());
            std::fflush(stdout);
        }
        takePrograms(*s.instance, *s.cycle, *s.bank, result);
        showNotes(*s.instance, *s.cycle, s.verbose);
        if (s.window && now >= nextStatus) {
            s.window->setStatus(statusText(*s.cycle));
            nextStatus = now + STATUS_MS;
        }
        if (s.session->serverShutDown(result.message)) {
            result.end = LoopEnd::serverGone;
            break;
        }
        // At the rate of the moment: the server's rate may have changed.
        if (s.seconds > 0.0 && s.cycle->framesPlayed.load() >= uint64_t(s.seconds * s.cycle->rate + 0.5)) {
            result.end = LoopEnd::timeUp;
            break;
        }
    }
    return result;
}

}  // namespace vexlive
