/*
 * Starts and stops the private jackd servers of the live tests and opens clients of them. The
 * constructor forks jackd with the dummy driver, logging to a file under /tmp, then polls with
 * openClient until a probe client connects or the child has ended; any failure leaves its reason
 * in problem_ and stops the child. A gtest global environment builds one shared server before the
 * first test, points JACK_DEFAULT_SERVER at it and destroys it after the last test; sharedServer
 * returns that server.
 */
#include <gtest/gtest.h>

#include "tests/live/jack_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace livetest {

namespace {

constexpr int CONNECT_ATTEMPTS = 1500;  // 20 ms apart: half a minute for a start on a busy machine

std::string readAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether the child ended, leaving it to be reaped (so its id stays ours).
bool hasEnded(int pid) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so its pid cannot go to another process before
    // stop() reaps it; with WNOHANG a running child makes waitid return 0 with si_pid still zero,
    // hence the pid check.
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

std::string uniqueServerName(const char* what) {
    static std::atomic<int> counter{0};
    // The pid keeps names apart between programs, the counter between servers of one program, e.g.
    // "vextest_shared_4711_0" then "vextest_shared_4711_1".
    return std::string("vextest_") + what + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

jack_client_t* openClient(const std::string& server, const char* name, int serverPid) {
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        // Checking the child first means a jackd that exits at once ends the wait early instead of
        // after all 1500 attempts.
        if (serverPid > 0 && hasEnded(serverPid)) return nullptr;
        jack_status_t status{};
        if (jack_client_t* client =
                jack_client_open(name, jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str()))
            return client;
        // The server is not up yet: jackd offers no signal of readiness but
        // accepting clients, so the attempts are paced.
        usleep(20000);
    }
    return nullptr;
}

JackServer::JackServer(const std::string& name) : name_(name), log_("/tmp/" + name + ".log") {
    pid_ = fork();
    if (pid_ == 0) {
        // Runs in the child: jackd gets SIGTERM if the test program dies without calling stop().
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // stdout truncates the log and stderr appends to it, so the log holds all of jackd's
        // messages for problem_ and the real-time check; 126 marks a failed reopen, 127 a failed
        // exec.
        if (!std::freopen(log_.c_str(), "w", stdout) || !std::freopen(log_.c_str(), "a", stderr)) _exit(126);
        execlp("jackd", "jackd", "-n", name.c_str(), "-d", "dummy", "-r", "48000", "-p", "256",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0) {
        problem_ = "cannot fork for jackd";
        return;
    }
    jack_client_t* probe = openClient(name_, "probe_start", pid_);
    if (!probe) {
        // JACK's shared registry holds eight servers: other programs' servers
        // can leave no room.
        problem_ = "jackd (package jackd2) did not start a dummy server (at most eight JACK servers can run on a "
                   "machine): " + readAll(log_);
        // Reaps the child so no jackd outlives a failed start.
        stop();
        return;
    }
    jack_client_close(probe);
    const std::string log = readAll(log_);
    // Only prints a note: a server without real-time scheduling still counts as running.
    if (log.find("Cannot use real-time scheduling") != std::string::npos ||
        log.find("cannot use real-time") != std::string::npos)
        std::printf("note: the system refused real-time scheduling to jackd; the tests run without it\n");
}

JackServer::~JackServer() {
    stop();
    std::remove(log_.c_str());
}

void JackServer::stop() {
    // pid_ is -1 after a failed fork or an earlier stop, so stop() may run any number of times, as
    // the destructor does after a failed start.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Blocks until jackd exits; there is no timeout.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

namespace {

class SharedServer : public ::testing::Environment {
public:
    void SetUp() override {
        server = std::make_unique<JackServer>(uniqueServerName("shared"));
        // Overwrites any inherited value, so clients opened without a server name, and child
        // processes started later, reach this server.
        setenv("JACK_DEFAULT_SERVER", server->name().c_str(), 1);
    }
    void TearDown() override { server.reset(); }
    std::unique_ptr<JackServer> server;
};

// gtest takes ownership and calls SetUp before the first test; server stays null until then, so
// sharedServer() is only usable from within tests.
SharedServer* const g_shared = static_cast<SharedServer*>(::testing::AddGlobalTestEnvironment(new SharedServer));

}  // namespace

JackServer& sharedServer() { return *g_shared->server; }

}  // namespace livetest
