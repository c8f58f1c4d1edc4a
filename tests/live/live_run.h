#pragma once
// vex-live run as a child process, the way a player starts it: its standard
// output read line by line (the lines it prints are the test's signals),
// its standard error kept, its exit status returned. The tests' helper
// programs run so too.

#include <sys/types.h>

#include <string>
#include <vector>

#include "host/preset_crawl.h"

namespace livetest {

class LiveRun {
public:
    // Starts vex-live (or program) with the arguments; XDG_CONFIG_HOME is
    // configHome and JACK_DEFAULT_SERVER server when given.
    LiveRun(const std::vector<std::string>& args, const std::string& configHome, const std::string& server = {},
            const std::string& program = VEX_LIVE);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    // Reads output lines until one contains text (true, the line in line)
    // or the output ends or seconds pass (false).
    bool waitForLine(const std::string& text, std::string* line = nullptr, int seconds = 60);
    void signal(int sig);
    // The exit status (128 + signal when killed), once the program ended.
    int wait();
    std::string errors() const;
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string errPath_;
    std::string output_;  // everything read so far
    size_t scanned_ = 0;  // output_ before this is in lines already looked at
    int status_ = -1;
};

// The plug-in's parameter values of a saved state, read through the host
// library: index = parameter id.
std::vector<double> stateValues(const std::string& statePath);
std::vector<double> defaultValues();
// The presets as the plug-in's preset discovery lists them.
std::vector<vexhost::CrawledPreset> bankPresets();
// The values of an instance given the saved state (when statePath is not
// empty) and then the preset, through the plug-in's preset-load extension.
std::vector<double> valuesWithPreset(const vexhost::CrawledPreset& preset, const std::string& statePath = {});

}  // namespace livetest
