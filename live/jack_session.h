#pragma once
// The JACK client "vex50": its ports, its callbacks, the plug-in's
// activation at the server's figures, and the changes of those figures.
// Main thread, but for the callbacks JACK makes on its own threads, which
// only store atomics.

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "live/audio_cycle.h"

namespace vexlive {

struct SessionOptions {
    std::string clientName = "vex50";
    bool stereoIn = false;
    bool connect = false;
    // The process callback to register: processCycle, or a wrapper around
    // it that watches the cycle (the tests count its allocations so).
    JackProcessCallback process = processCycle;
};

class JackSession {
public:
    JackSession() = default;
    ~JackSession();
    JackSession(const JackSession&) = delete;
    JackSession& operator=(const JackSession&) = delete;

    // Opens the client (never starts a server), registers the ports and
    // callbacks and activates the plug-in at the server's rate and size.
    vexhost::Status open(const SessionOptions& options, vexhost::Instance& instance, AudioCycle& cycle);
    // Activates the client; with --connect connects the physical ports
    // (what it could not connect comes back as a warning).
    vexhost::Status start(bool connect);
    // Reactivates the plug-in when the server's figures changed or the
    // plug-in asked for a restart: the client is deactivated around it and
    // its connections made again. The loop, when playing, is reloaded at a
    // new rate by reload (main thread).
    vexhost::Status reconfigure(bool force, const std::function<vexhost::Status(double)>& reload);
    bool figuresChanged() const;
    // Deactivates and closes the client; the plug-in is deactivated too.
    void close();

    // The server went away: true once, with its reason.
    bool serverShutDown(std::string& reason);
    jack_client_t* client() const { return client_; }
    uint32_t rate() const { return cycle_ ? cycle_->rate : 0; }
    uint32_t frames() const { return cycle_ ? cycle_->maxFrames : 0; }
    // The plug-in's latency as JACK reports it on the first output (the
    // capture range, which starts from what feeds the inputs).
    jack_latency_range_t outputLatency() const;
    uint32_t pluginLatency() const { return pluginLatency_.load(); }
    // "48000 Hz, 256 frames a period, latency 31 samples": what the player
    // is told at the start and after each reactivation.
    std::string figuresText() const;
    // Empty when the process thread runs with real-time scheduling as
    // the server asked, else a sentence saying how it runs.
    std::string realTimeProblem() const;
    std::vector<std::string> portNames() const;

private:
    static int onSampleRate(jack_nframes_t rate, void* arg);
    static int onBufferSize(jack_nframes_t frames, void* arg);
    static int onXrun(void* arg);
    static void onShutdown(jack_status_t code, const char* reason, void* arg);
    static void onLatency(jack_latency_callback_mode_t mode, void* arg);

    vexhost::Status registerPorts(bool stereoIn);
    vexhost::Status activatePlugin();
    vexhost::Status activateClient();
    void deactivateClient();
    void quiesce();
    vexhost::Status connectPhysical();
    std::vector<std::pair<std::string, std::string>> connections() const;

    jack_client_t* client_ = nullptr;
    vexhost::Instance* instance_ = nullptr;
    AudioCycle* cycle_ = nullptr;
    bool clientActive_ = false;
    std::atomic<uint32_t> pluginLatency_{0};
    std::atomic<bool> shutDown_{false};
    char shutdownReason_[256] = {};
};

}  // namespace vexlive
