#pragma once
// A small CLAP host for tests and tools: loads a .clap module, creates one or
// more instances, drives their lifecycle and processing from the calling
// thread, and records every call the plug-in makes back into the host.
// Nothing here throws; failures come back as a Status with a message or as an
// empty optional.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clap/abi.h"
#include "clap/extensions.h"
#include "clap/presets.h"
#include "host/task_pool.h"

namespace vexhost {

struct Status {
    bool ok = true;
    std::string message;

    explicit operator bool() const { return ok; }
};

Status failure(std::string message);

// Which host extensions the instance's host structure offers; switching one
// off shows how a plug-in copes with a minimal host.
struct HostOptions {
    bool offerParams = true;
    bool offerTimerSupport = true;
    // Worker threads of the "clap.thread-pool" offered to the plug-in (the
    // processing thread helps too); 0 offers no pool.
    int poolThreads = 0;
    // Read around every pool task on the thread that runs it (see TaskPool).
    TaskPool::ThreadCounter poolCounter = nullptr;
    const char* hostName = "vex test host";  // a string literal: the host structure points at it
};

struct TimerRecord {
    clap_id id = CLAP_INVALID_ID;
    uint32_t periodMs = 0;
};

// A preset-load report: on_error (with its error number and message) or
// loaded (ok).
struct PresetLoadRecord {
    bool ok = false;
    uint32_t locationKind = 0;
    std::string location;  // empty for a null location
    std::string loadKey;   // empty for a null load key
    int32_t osError = 0;
    std::string message;
};

struct ClearRecord {
    clap_id paramId = CLAP_INVALID_ID;
    clap_param_clear_flags flags = 0;
};

// Calls the plug-in made into the host, in the order they arrived.
struct HostCalls {
    int requestFlush = 0;
    std::vector<clap_param_rescan_flags> rescans;
    std::vector<ClearRecord> clears;
    std::vector<TimerRecord> timersRegistered;
    std::vector<clap_id> timersUnregistered;
    int requestRestart = 0;
    int requestProcess = 0;
    int requestCallback = 0;
    std::vector<PresetLoadRecord> presetLoads;
};

// One whole event as bytes, header first, so events of any type and size can
// be queued for the plug-in.
using EventBytes = std::vector<unsigned char>;

EventBytes paramValueEvent(uint32_t time, clap_id paramId, double value);
// The same event as a record, for a caller that cannot allocate.
clap_event_param_value paramValueRecord(uint32_t time, clap_id paramId, double value);
EventBytes paramGestureEvent(uint16_t type, uint32_t time, clap_id paramId);
// Copies a whole event of any type: as everywhere in CLAP, the header must
// be the first member of an event of header.size bytes.
EventBytes eventBytes(const clap_event_header& header);

// An event the plug-in pushed to the host; paramId and value are decoded for
// parameter value and gesture events (value stays 0 for gestures).
struct OutputEvent {
    clap_event_header header{};
    clap_id paramId = CLAP_INVALID_ID;
    double value = 0.0;
    EventBytes bytes;
};

struct ParamInfo {
    clap_id id = CLAP_INVALID_ID;
    clap_param_info_flags flags = 0;
    std::string name;
    std::string module;
    double minValue = 0.0;
    double maxValue = 0.0;
    double defaultValue = 0.0;
};

// Planar audio: one vector per channel, all of the same length.
using Audio32 = std::vector<std::vector<float>>;
using Audio64 = std::vector<std::vector<double>>;

class Module;

// The host side of one plug-in instance. The instance keeps its module
// loaded; destruction stops processing, deactivates and destroys the
// plug-in as needed.
class Instance {
public:
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const clap_plugin* plugin() const { return plugin_; }
    const clap_host* host() const { return &host_; }
    const clap_plugin_descriptor* descriptor() const { return plugin_->desc; }

    // The plug-in's extension of the given id, or null.
    const void* extension(const char* id) const;
    template <class T>
    const T* extension(const char* id) const { return static_cast<const T*>(extension(id)); }

    Status activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    Status startProcessing();
    void stopProcessing();
    void reset();
    bool isActive() const { return active_; }
    bool isProcessing() const { return processing_; }

    // Processes one block; frames come from the first input channel (or the
    // first output channel when there is no input). Output channels are
    // resized to the block. Starts processing first when needed; an inactive
    // instance is not called and the result is CLAP_PROCESS_ERROR. Output
    // events are appended to outputEvents(). Equal blocks in a row allocate
    // nothing on the host side.
    clap_process_status process(const Audio32& in, Audio32& out, const std::vector<EventBytes>& events = {});
    clap_process_status process(const Audio64& in, Audio64& out, const std::vector<EventBytes>& events = {});
    // In place: the plug-in reads its input from and writes its output to
    // the same 64-bit buffers, one port each way.
    clap_process_status processInPlace(Audio64& io, const std::vector<EventBytes>& events = {});
    // Hands a caller-built process record over unchanged.
    clap_process_status processRaw(const clap_process& process);

    // Calls the params extension's flush with the given input events;
    // output events are appended to outputEvents().
    Status flushParams(const std::vector<EventBytes>& events = {});

    const std::vector<OutputEvent>& outputEvents() const { return outputEvents_; }
    std::vector<OutputEvent> takeOutputEvents();

    // The preset-load extension's from_location; null location or load key
    // for empty strings. The plug-in's reports are in calls().presetLoads.
    Status loadPreset(uint32_t locationKind, const std::string& location, const std::string& loadKey);

    Status saveState(std::string& text) const;
    // chunkLimit bounds the bytes handed out per read call (0: no bound).
    Status loadState(const std::string& text, uint64_t chunkLimit = 0);

    std::optional<uint32_t> latency() const;
    // Asks for real-time or offline rendering (CLAP_RENDER_OFFLINE: a bounce,
    // which waits for each block however long it takes); false when the
    // plug-in has no render extension or refuses the mode.
    bool setRenderMode(clap_plugin_render_mode mode);
    uint32_t paramCount() const;
    std::optional<ParamInfo> paramInfo(uint32_t index) const;
    std::vector<ParamInfo> params() const;
    std::optional<double> paramValue(clap_id id) const;
    std::optional<std::string> valueToText(clap_id id, double value) const;
    std::optional<double> textToValue(clap_id id, const std::string& text) const;

    // Calls the plug-in's on_timer once for every timer currently registered.
    void fireTimers();

    // The plug-in's editor through its gui extension: false when the
    // extension is missing or the plug-in refuses. A parent of 0 lets the
    // plug-in choose (the root window for ours).
    bool guiIsApiSupported(const char* api, bool floating) const;
    bool guiCreate(const char* api = CLAP_WINDOW_API_X11, bool floating = false);
    void guiDestroy();
    bool guiSetParent(unsigned long x11Window);
    bool guiShow();
    bool guiHide();
    bool guiSetSize(uint32_t width, uint32_t height);
    bool guiAdjustSize(uint32_t& width, uint32_t& height) const;
    bool guiGetSize(uint32_t& width, uint32_t& height) const;

    HostCalls calls() const;
    void clearCalls();
    // Pool batches the plug-in asked for, and the pool counter's increase
    // over their tasks.
    uint64_t poolRequests() const { return poolRequests_; }
    uint64_t poolCounted() const { return pool_ ? pool_->counted() : 0; }

    // For a host with a main loop of its own. Each take...() is true once
    // after the plug-in asked for a main-thread callback, a restart or a
    // parameter flush. Asking only sets a flag (no lock, no system call), so
    // the plug-in may ask from any thread, its audio thread included; the
    // main loop answers at its next turn.
    bool takeCallbackRequest() { return callbackPending_.exchange(false); }
    bool takeRestartRequest() { return restartPending_.exchange(false); }
    bool takeFlushRequest() { return flushPending_.exchange(false); }
    // The answer to request_callback: the plug-in's on_main_thread.
    void runOnMainThread();
    // The timers the plug-in holds now, and one tick of one of them.
    std::vector<TimerRecord> timers() const;
    void fireTimer(clap_id id);

private:
    friend class Module;
    friend struct HostCallbacks;
    Instance(std::shared_ptr<Module> module, const HostOptions& options);

    clap_process_status runProcess(const clap_audio_buffer* in, uint32_t inCount, clap_audio_buffer* out,
                                   uint32_t outCount, uint32_t frames, const std::vector<EventBytes>& events);
    const clap_plugin_params* paramsExtension() const;
    const clap_plugin_gui* guiExtension() const;

    std::shared_ptr<Module> module_;
    HostOptions options_;
    clap_host host_{};
    const clap_plugin* plugin_ = nullptr;
    bool active_ = false;
    bool processing_ = false;
    int64_t steadyTime_ = 0;

    mutable std::mutex callsMutex_;
    HostCalls calls_;  // but for the three request counts below
    std::atomic<int> requestRestartCount_{0}, requestProcessCount_{0}, requestCallbackCount_{0};
    std::atomic<bool> callbackPending_{false}, restartPending_{false}, flushPending_{false};
    std::vector<TimerRecord> liveTimers_;
    clap_id nextTimerId_ = 1;

    std::unique_ptr<TaskPool> pool_;
    const clap_plugin_thread_pool* poolExtension_ = nullptr;  // looked up at the first request
    uint64_t poolRequests_ = 0;

    std::vector<OutputEvent> outputEvents_;
    std::vector<float*> in32_, out32_;
    std::vector<double*> in64_, out64_;
};

// A loaded .clap file: dlopen, clap_entry, init and the plug-in factory.
// Destroyed after its last instance: deinit, then dlclose.
class Module : public std::enable_shared_from_this<Module> {
public:
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const clap_plugin_entry* entry() const { return entry_; }
    const clap_plugin_factory* factory() const { return factory_; }
    std::vector<const clap_plugin_descriptor*> descriptors() const;

    // Creates and inits an instance; an empty id picks the first plug-in.
    Status createInstance(std::unique_ptr<Instance>& instance, const std::string& pluginId = {},
                          const HostOptions& options = {});

private:
    friend Status openModule(const std::string& path, std::shared_ptr<Module>& module);
    Module() = default;

    void* handle_ = nullptr;
    const clap_plugin_entry* entry_ = nullptr;
    bool initialised_ = false;
    const clap_plugin_factory* factory_ = nullptr;
};

Status openModule(const std::string& path, std::shared_ptr<Module>& module);

// Opens the module and creates the first plug-in it offers.
Status openInstance(const std::string& path, std::unique_ptr<Instance>& instance, const HostOptions& options = {});

}  // namespace vexhost
