/*
 * Connects a plug-in instance to a JACK server. open registers the ports into the shared
 * AudioCycle, installs the callbacks and activates the plug-in at the server's rate and period;
 * start then activates the client and can wire the physical ports. JACK's own threads only store
 * atomics (rate, period, xrun count, shutdown flag) or, in onLatency, publish the plug-in's
 * latency on the ports. The main thread polls those, and reconfigure deactivates the client,
 * reactivates the plug-in at the new figures, reactivates the client and restores the saved
 * connections. quiesce runs before jack_deactivate, and before jack_client_close after a shutdown,
 * so the callback is out of the plug-in when JACK cancels its thread.
 */
#include "live/jack_session.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace vexlive {

using vexhost::failure;
using vexhost::Status;

namespace {

// Short port names indexed by channel; connectPhysical also uses them to name the ports it could
// not connect.
const char* const INPUT_NAMES[2] = {"in_1", "in_2"};
const char* const OUTPUT_NAMES[2] = {"out_1", "out_2"};

// Mono or stereo in, stereo out, when the plug-in lets the host choose.
void requestPorts(const vexhost::Instance& instance, int inputs) {
    // The extension is optional: without it the plug-in keeps its own port layout and nothing is
    // requested.
    const auto* ports = instance.extension<clap_plugin_configurable_audio_ports>(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
    if (!ports) return;
    // Request 0 asks for the main input port (is_input true, index 0) with one or two channels,
    // and request 1 for the main output in stereo; the pair is applied only if the plug-in accepts
    // both.
    const clap_audio_port_configuration_request requests[] = {
        {true, 0, uint32_t(inputs), inputs == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO, nullptr},
        {false, 0, 2, CLAP_PORT_STEREO, nullptr},
    };
    if (ports->can_apply_configuration(instance.plugin(), requests, 2))
        ports->apply_configuration(instance.plugin(), requests, 2);
}

// Owns a null-terminated array of port names returned by JACK and releases it with jack_free; a
// null list counts as empty.
struct JackList {
    const char** names;
    ~JackList() {
        if (names) jack_free(names);
    }
    // Walks to the terminating null on each call; a null list gives 0.
    size_t size() const {
        size_t n = 0;
        while (names && names[n]) ++n;
        return n;
    }
};

// The union of the ports' latency ranges in one direction.
jack_latency_range_t combined(const jack_port_t* const* ports, int count, jack_latency_callback_mode_t mode) {
    // Starts from an empty range (min at the largest frame count, max 0) so the first port
    // replaces it. Example: ranges {64,128} and {32,96} give {32,128}.
    jack_latency_range_t all{std::numeric_limits<jack_nframes_t>::max(), 0};
    for (int i = 0; i < count; ++i) {
        jack_latency_range_t r{};
        jack_port_get_latency_range(const_cast<jack_port_t*>(ports[i]), mode, &r);
        all.min = std::min(all.min, r.min);
        all.max = std::max(all.max, r.max);
    }
    // With no ports min is still the maximum; pulling it down to max gives {0,0}.
    if (all.min > all.max) all.min = all.max;
    return all;
}

// The frames played so far are counted at the rate they play at now, so
// that they still make the time played (--seconds, the report). The client
// is inactive: no cycle adds to them meanwhile.
void restateFramesPlayed(AudioCycle& c, uint32_t oldRate) {
    // Guards the division: with no previous rate the count stays as it is.
    if (oldRate == 0) return;
    // Scaled with rounding: 96000 frames at 48000 Hz become 88200 at 44100 Hz, still two seconds.
    c.framesPlayed.store(uint64_t(double(c.framesPlayed.load()) * c.rate / oldRate + 0.5));
}

}  // namespace

JackSession::~JackSession() { close(); }

// instance and cycle must outlive the session: their addresses are kept, and the cycle is the
// process callback's argument.
Status JackSession::open(const SessionOptions& options, vexhost::Instance& instance, AudioCycle& cycle) {
    instance_ = &instance;
    cycle_ = &cycle;
    cycle.instance = &instance;
    jack_status_t status{};
    // JackNoStartServer: without a running server this fails instead of launching one.
    client_ = jack_client_open(options.clientName.c_str(), JackNoStartServer, &status);
    if (!client_)
        return failure("no JACK server to connect to (start jackd, or PipeWire with its JACK support)");
    if (Status s = registerPorts(options.stereoIn); !s) return s;
    // Every callback is set here, before start activates the client; the process callback receives
    // the cycle, the others this session.
    jack_set_process_callback(client_, options.process, &cycle);
    jack_set_sample_rate_callback(client_, onSampleRate, this);
    jack_set_buffer_size_callback(client_, onBufferSize, this);
    jack_set_xrun_callback(client_, onXrun, this);
    jack_on_info_shutdown(client_, onShutdown, this);
    jack_set_latency_callback(client_, onLatency, this);
    // Seeds the server's figures; later changes arrive through onSampleRate and onBufferSize.
    cycle.serverRate.store(jack_get_sample_rate(client_));
    cycle.serverFrames.store(jack_get_buffer_size(client_));
    // Ports are negotiated while the plug-in is still inactive, before activatePlugin.
    requestPorts(instance, cycle.inputCount);
    return activatePlugin();
}

Status JackSession::registerPorts(bool stereoIn) {
    // For mono only inputs[0] is registered; the code that follows loops to inputCount, never over
    // the whole inputs array.
    cycle_->inputCount = stereoIn ? 2 : 1;
    for (int i = 0; i < cycle_->inputCount; ++i)
        cycle_->inputs[size_t(i)] = jack_port_register(client_, INPUT_NAMES[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    for (int i = 0; i < 2; ++i)
        cycle_->outputs[size_t(i)] = jack_port_register(client_, OUTPUT_NAMES[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    cycle_->midiIn = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    const bool all = std::all_of(cycle_->inputs.begin(), cycle_->inputs.begin() + cycle_->inputCount,
                                 [](jack_port_t* p) { return p != nullptr; }) &&
                     cycle_->outputs[0] && cycle_->outputs[1] && cycle_->midiIn;
    return all ? Status{} : failure("JACK refused to register the client's ports");
}

Status JackSession::activatePlugin() {
    AudioCycle& c = *cycle_;
    // Copies the atomics once: rate and maxFrames stay fixed while the plug-in is active, and
    // figuresChanged compares the atomics against them.
    c.rate = c.serverRate.load();
    c.maxFrames = c.serverFrames.load();
    // inputCount × maxFrames zero-filled samples: stereo input at 256 frames gives 512.
    c.loopFrames.assign(size_t(c.inputCount) * c.maxFrames, 0.0f);
    // Min frames 1, max the server's period: the plug-in is prepared for any period up to it.
    if (Status s = instance_->activate(c.rate, 1, c.maxFrames); !s) return s;
    // Read after activation; no reported latency counts as 0. onLatency reads this atomic on
    // JACK's thread.
    pluginLatency_.store(instance_->latency().value_or(0));
    return {};
}

Status JackSession::activateClient() {
    // The hold is lifted before activation so the first cycle after a quiesce may call the plug-in
    // again.
    cycle_->hold.store(false);
    if (jack_activate(client_) != 0) return failure("JACK refused to activate the client");
    clientActive_ = true;
    return {};
}

// JACK ends the process thread by cancelling it (jack_deactivate,
// jack_client_close), at whatever instruction it is: a cancellation inside
// the plug-in's process call would unwind into its catch-all and abort the
// program. So the callback is first told to leave the plug-in alone, and
// this waits until it is out of it (at most two seconds, against a
// plug-in stuck in its call; a server that has gone runs no callback).
void JackSession::quiesce() {
    cycle_->hold.store(true);
    for (int i = 0; i < 2000 && cycle_->inPlugin.load(); ++i) usleep(1000);
}

void JackSession::deactivateClient() {
    // A client never activated or already deactivated is left alone, and no hold is raised.
    if (!clientActive_) return;
    quiesce();
    jack_deactivate(client_);
    clientActive_ = false;
}

Status JackSession::start(bool connect) {
    // An activation failure returns before any connection is tried.
    if (Status s = activateClient(); !s) return s;
    return connect ? connectPhysical() : Status{};
}

Status JackSession::connectPhysical() {
    // Physical capture ports are outputs from JACK's point of view and playback ports inputs; our
    // i-th port pairs with the i-th in each list.
    const JackList capture{jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput)};
    const JackList playback{jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)};
    std::string missing;
    // Only a missing physical port is reported, as a comma-separated list of our names: "in_2,
    // out_2" with one capture and one playback port.
    for (int i = 0; i < cycle_->inputCount; ++i) {
        if (size_t(i) < capture.size())
            jack_connect(client_, capture.names[i], jack_port_name(cycle_->inputs[size_t(i)]));
        else
            missing += std::string(missing.empty() ? "" : ", ") + INPUT_NAMES[i];
    }
    for (int i = 0; i < 2; ++i) {
        if (size_t(i) < playback.size())
            jack_connect(client_, jack_port_name(cycle_->outputs[size_t(i)]), playback.names[i]);
        else
            missing += std::string(missing.empty() ? "" : ", ") + OUTPUT_NAMES[i];
    }
    return missing.empty() ? Status{} : failure("no physical port to connect " + missing + " to");
}

// Every connection of our ports as (source, destination) pairs of full JACK names, so reconfigure
// can make them again after deactivation.
std::vector<std::pair<std::string, std::string>> JackSession::connections() const {
    std::vector<std::pair<std::string, std::string>> list;
    auto collect = [&](jack_port_t* port, bool input) {
        if (!port) return;
        const JackList others{jack_port_get_connections(port)};
        for (size_t i = 0; i < others.size(); ++i)
            list.emplace_back(input ? others.names[i] : jack_port_name(port), input ? jack_port_name(port) : others.names[i]);
    };
    for (int i = 0; i < cycle_->inputCount; ++i) collect(cycle_->inputs[size_t(i)], true);
    for (jack_port_t* port : cycle_->outputs) collect(port, false);
    collect(cycle_->midiIn, true);
    return list;
}

// True when a callback stored a rate or period other than the one the plug-in runs at; false
// before open, with no cycle.
bool JackSession::figuresChanged() const {
    return cycle_ && (cycle_->serverRate.load() != cycle_->rate || cycle_->serverFrames.load() != cycle_->maxFrames);
}

Status JackSession::reconfigure(bool force, const std::function<Status(double)>& reload) {
    if (!client_ || (!force && !figuresChanged())) return {};
    // Saved before deactivation, which disconnects the client's ports.
    const auto saved = connections();
    deactivateClient();
    instance_->deactivate();
    // The old rate rescales the frame count and decides whether the loop is reloaded; a period
    // change alone touches neither.
    const uint32_t oldRate = cycle_->rate;
    // On failure the client stays inactive and the plug-in deactivated.
    if (Status s = activatePlugin(); !s) return s;
    if (cycle_->rate != oldRate) {
        restateFramesPlayed(*cycle_, oldRate);
        // reload runs while the client is inactive, so the process callback is not reading the
        // loop meanwhile.
        if (cycle_->loop && reload)
            if (Status s = reload(cycle_->rate); !s) return s;
    }
    if (Status s = activateClient(); !s) return s;
    // Connections are remade one by one; one whose other port is gone fails alone and the rest are
    // still tried.
    for (const auto& [from, to] : saved) jack_connect(client_, from.c_str(), to.c_str());
    return {};
}

void JackSession::close() {
    if (!client_) return;
    // After a server shutdown jack_deactivate is skipped; the hold is still raised so the callback
    // keeps off the plug-in.
    if (shutDown_.load())
        quiesce();
    else
        deactivateClient();
    clientActive_ = false;
    jack_client_close(client_);
    client_ = nullptr;
    // The plug-in is deactivated only after the client is closed, when no process callback can be
    // inside it.
    if (instance_) instance_->deactivate();
}

bool JackSession::serverShutDown(std::string& reason) {
    if (!shutDown_.load()) return false;
    reason = shutdownReason_;
    return true;
}

std::string JackSession::figuresText() const {
    // Three numbers of at most ten digits each plus the fixed words come to about 70 characters,
    // within the 96.
    char text[96];
    std::snprintf(text, sizeof text, "%u Hz, %u frames a period, latency %u samples", rate(), frames(),
                  pluginLatency());
    return text;
}

jack_latency_range_t JackSession::outputLatency() const {
    jack_latency_range_t range{};
    // The capture range onLatency set on the first output: the inputs' capture latency plus the
    // plug-in's delay; zero without a client or port.
    if (client_ && cycle_->outputs[0]) jack_port_get_latency_range(cycle_->outputs[0], JackCaptureLatency, &range);
    return range;
}

std::string JackSession::realTimeProblem() const {
    // First the server, then the process thread's own policy: only FIFO or RR count as real time,
    // and a failed query counts as refused.
    if (!jack_is_realtime(client_)) return "the JACK server runs without real-time scheduling";
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(jack_client_thread_id(client_), &policy, &param) == 0 &&
        (policy == SCHED_FIFO || policy == SCHED_RR))
        return {};
    return "real-time scheduling was refused: the process callback runs at normal priority";
}

std::vector<std::string> JackSession::portNames() const {
    std::vector<std::string> names;
    // Inputs, the two outputs, then the MIDI input, in the order announce prints them.
    for (int i = 0; i < cycle_->inputCount; ++i) names.push_back(jack_port_name(cycle_->inputs[size_t(i)]));
    for (jack_port_t* port : cycle_->outputs) names.push_back(jack_port_name(port));
    names.push_back(jack_port_name(cycle_->midiIn));
    return names;
}

// ---- JACK's threads ----

int JackSession::onSampleRate(jack_nframes_t rate, void* arg) {
    // Runs on a JACK thread: it only stores an atomic the main thread polls, and returns 0 to
    // accept the change.
    static_cast<JackSession*>(arg)->cycle_->serverRate.store(rate);
    return 0;
}

int JackSession::onBufferSize(jack_nframes_t frames, void* arg) {
    static_cast<JackSession*>(arg)->cycle_->serverFrames.store(frames);
    return 0;
}

int JackSession::onXrun(void* arg) {
    static_cast<JackSession*>(arg)->cycle_->xruns.fetch_add(1);
    return 0;
}

void JackSession::onShutdown(jack_status_t, const char* reason, void* arg) {
    auto& self = *static_cast<JackSession*>(arg);
    // Copied into the session's own buffer, truncated to 255 bytes; the flag is stored after it,
    // so a reader that sees the flag finds the text complete.
    std::snprintf(self.shutdownReason_, sizeof self.shutdownReason_, "%s", reason ? reason : "");
    self.shutDown_.store(true);
}

// The plug-in delays its output by its latency: what reaches the outputs
// was captured that much earlier than what reaches the inputs, and what
// enters the inputs is played that much later than the outputs are.
void JackSession::onLatency(jack_latency_callback_mode_t mode, void* arg) {
    auto& self = *static_cast<JackSession*>(arg);
    const AudioCycle& c = *self.cycle_;
    // Example: inputs with capture latency {64,64} and a plug-in latency of 31 give the outputs
    // {95,95}; outputs with playback latency {128,256} give the inputs {159,287}.
    const jack_nframes_t delay = self.pluginLatency_.load();
    const bool capture = mode == JackCaptureLatency;
    // A looped file is the source itself: no capture latency comes before it.
    jack_latency_range_t range = !capture ? combined(c.outputs.data(), 2, mode)
                                 : c.loop ? jack_latency_range_t{0, 0}
                                          : combined(c.inputs.data(), c.inputCount, mode);
    range.min += delay;
    range.max += delay;
    if (capture)
        for (jack_port_t* port : c.outputs) jack_port_set_latency_range(port, mode, &range);
    else
        for (int i = 0; i < c.inputCount; ++i) jack_port_set_latency_range(c.inputs[size_t(i)], mode, &range);
}

}  // namespace vexlive
