/*
 * Polls /proc/self/task (Linux only), reading the stat line of every thread but the caller. It
 * yields until no other thread reports state R.
 */
#include "tests/support/quiet_threads.h"

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vextest {

namespace {

bool otherThreadsAsleep() {
    const std::string me = std::to_string(gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == me) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The name sits in parentheses and may itself contain ')', so the last ')' is searched
        // for; the state letter is two characters after it.
        const size_t name = line.rfind(')');  // the state follows the name
        // A stat file that is unreadable or too short counts as asleep.
        if (name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'R') return false;
    }
    return true;
}

}  // namespace

void waitForOtherThreads() {
    while (!otherThreadsAsleep()) std::this_thread::yield();
}

}  // namespace vextest
