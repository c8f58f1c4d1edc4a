/*
 * Runs the live program as a child process and reads what it prints, and opens the plug-in
 * in-process to read parameter values. LiveRun forks and execs the program with stdout on a pipe
 * and stderr in a per-run file under /tmp, setting XDG_CONFIG_HOME and optionally
 * JACK_DEFAULT_SERVER for it. waitForLine scans the buffered output for a line, wait collects the
 * rest and the exit status, and the destructor kills a child still running. The free functions
 * load the CLAP module, optionally a saved state and a preset, and return parameter values indexed
 * by id.
 */
#include "tests/live/live_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/clap_host.h"

namespace livetest {

namespace {

std::string errorPath() {
    static std::atomic<int> counter{0};
    return "/tmp/vex-live-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".err";
}

}  // namespace

LiveRun::LiveRun(const std::vector<std::string>& args, const std::string& configHome, const std::string& server,
                 const std::string& program)
    : errPath_(errorPath()) {
    int fds[2];
    // No child starts on failure; the other methods test pid_ and out_ before using them.
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        // An empty server name keeps whatever server the environment names.
        if (!server.empty()) setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv takes the path as given, with no PATH search; 127 reports a failed exec.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child has closed stdout;
    // otherwise wait() would block forever.
    close(fds[1]);
    out_ = fds[0];
}

LiveRun::~LiveRun() {
    // status_ < 0 means wait() has not reaped the child yet; it is killed and reaped so no zombie
    // remains.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    std::remove(errPath_.c_str());
}

bool LiveRun::waitForLine(const std::string& text, std::string* line, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // scanned_ is the start of the first line not yet checked; lines without text are passed
        // for good, and a partial last line waits in output_ for its newline.
        for (size_t end; (end = output_.find('\n', scanned_)) != std::string::npos; scanned_ = end + 1) {
            const std::string candidate = output_.substr(scanned_, end - scanned_);
            if (candidate.find(text) == std::string::npos) continue;
            if (line) *line = candidate;
            scanned_ = end + 1;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Gives up when the pipe is absent or the deadline has passed.
        if (out_ < 0 || left.count() <= 0) return false;
        pollfd fd{out_, POLLIN, 0};
        // Waits at most the time left; a timeout or poll error ends the search.
        if (poll(&fd, 1, int(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        // End of file (the child closed stdout) or a read error ends the search.
        if (n <= 0) return false;
        output_.append(buffer, size_t(n));
    }
}

void LiveRun::signal(int sig) {
    if (pid_ > 0 && status_ < 0) kill(pid_, sig);
}

int LiveRun::wait() {
    // A second call returns the cached status without waiting again.
    if (status_ >= 0 || pid_ <= 0) return status_;
    char buffer[4096];
    // Drains the pipe to end of file before waitpid, so a child blocked on a full pipe can finish.
    while (out_ >= 0) {
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) break;
        output_.append(buffer, size_t(n));
    }
    int raw = 0;
    waitpid(pid_, &raw, 0);
    // A death by signal is reported as 128 plus the signal, as shells do: SIGTERM (15) gives 143.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

std::string LiveRun::errors() const {
    std::ifstream file(errPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

namespace {

std::unique_ptr<vexhost::Instance> plugin() {
    std::unique_ptr<vexhost::Instance> instance;
    vexhost::openInstance(VEX50_CLAP, instance);
    return instance;
}

std::vector<double> valuesOf(const vexhost::Instance& instance) {
    std::vector<double> values;
    for (const vexhost::ParamInfo& p : instance.params()) {
        if (values.size() <= p.id) values.resize(p.id + 1, 0.0);
        // A parameter without a value reads as -1e300; ids with no parameter stay 0.0.
        values[p.id] = instance.paramValue(p.id).value_or(-1e300);
    }
    return values;
}

bool loadSaved(vexhost::Instance& instance, const std::string& statePath) {
    std::ifstream file(statePath);
    std::stringstream text;
    text << file.rdbuf();
    // The stream is tested after reading, so a missing state file gives false.
    return file && instance.loadState(text.str());
}

}  // namespace

std::vector<double> stateValues(const std::string& statePath) {
    auto instance = plugin();
    if (!instance || !loadSaved(*instance, statePath)) return {};
    return valuesOf(*instance);
}

std::vector<double> defaultValues() {
    auto instance = plugin();
    return instance ? valuesOf(*instance) : std::vector<double>{};
}

std::vector<vexhost::CrawledPreset> bankPresets() {
    std::shared_ptr<vexhost::Module> module;
    vexhost::PresetCrawl crawl;
    if (!vexhost::openModule(VEX50_CLAP, module) || !vexhost::crawlPresets(*module, crawl)) return {};
    return crawl.presets;
}

std::vector<double> valuesWithPreset(const vexhost::CrawledPreset& preset, const std::string& statePath) {
    auto instance = plugin();
    if (!instance) return {};
    // An empty statePath skips the saved state; otherwise the preset is loaded on top of it.
    if (!statePath.empty() && !loadSaved(*instance, statePath)) return {};
    if (!instance->loadPreset(preset.locationKind, preset.location, preset.hasLoadKey ? preset.loadKey : std::string()))
        return {};
    return valuesOf(*instance);
}

}  // namespace livetest
