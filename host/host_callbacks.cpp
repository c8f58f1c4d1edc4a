/*
 * Implements the host side of one Instance. makeHost stores the Instance in host_data, and each
 * callback recovers it with owner() and records the call there. Request counts and pending flags
 * are atomics, so any thread may ask; parameter, preset-load and timer records are appended under
 * callsMutex_. getExtension hands out the static tables below according to the instance's
 * HostOptions. requestExec runs the plug-in's own exec on the instance's pool.
 */
#include "host/host_callbacks.h"

#include <algorithm>
#include <cstring>

namespace vexhost {

namespace {

// host_data must be the live Instance that makeHost stored.
Instance& owner(const clap_host* host) { return *static_cast<Instance*>(host->host_data); }

const clap_host_params HOST_PARAMS = {
    HostCallbacks::paramsRescan,
    HostCallbacks::paramsClear,
    HostCallbacks::paramsRequestFlush,
};

const clap_host_timer_support HOST_TIMER = {
    HostCallbacks::registerTimer,
    HostCallbacks::unregisterTimer,
};

const clap_host_thread_pool HOST_THREAD_POOL = {HostCallbacks::requestExec};

const clap_host_preset_load HOST_PRESET_LOAD = {
    HostCallbacks::presetLoadError,
    HostCallbacks::presetLoaded,
};

std::string orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

clap_host HostCallbacks::makeHost(Instance* instance) {
    clap_host host{};
    host.clap_version = CLAP_VERSION;
    host.host_data = instance;
    host.name = instance->options_.hostName;
    host.vendor = "Quorvel";
    host.url = "";
    host.version = "1.0";
    host.get_extension = getExtension;
    host.request_restart = requestRestart;
    host.request_process = requestProcess;
    host.request_callback = requestCallback;
    return host;
}

const void* HostCallbacks::getExtension(const clap_host* host, const char* id) {
    // A null host or id gives null before host_data is touched.
    if (!host || !id) return nullptr;
    const Instance& self = owner(host);
    // params and timer support depend on the options, preset-load is always offered, and the
    // thread pool only when the instance has a pool.
    if (self.options_.offerParams && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &HOST_PARAMS;
    if (self.options_.offerTimerSupport && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &HOST_TIMER;
    if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0) return &HOST_PRESET_LOAD;
    if (self.pool_ && std::strcmp(id, CLAP_EXT_THREAD_POOL) == 0) return &HOST_THREAD_POOL;
    return nullptr;
}

// The three requests may come from the audio thread: atomics only.
void HostCallbacks::requestRestart(const clap_host* host) {
    Instance& self = owner(host);
    ++self.requestRestartCount_;
    // The count keeps growing while takeRestartRequest clears the flag, so three requests between
    // two turns give a count of 3 and one pending flag.
    self.restartPending_.store(true);
}

void HostCallbacks::requestProcess(const clap_host* host) { ++owner(host).requestProcessCount_; }

void HostCallbacks::requestCallback(const clap_host* host) {
    Instance& self = owner(host);
    ++self.requestCallbackCount_;
    self.callbackPending_.store(true);
}

void HostCallbacks::paramsRescan(const clap_host* host, clap_param_rescan_flags flags) {
    Instance& self = owner(host);
    std::lock_guard<std::mutex> lock(self.callsMutex_);
    self.calls_.rescans.push_back(flags);
}

void HostCallbacks::paramsClear(const clap_host* host, clap_id paramId, clap_param_clear_flags flags) {
    Instance& self = owner(host);
    std::lock_guard<std::mutex> lock(self.callsMutex_);
    self.calls_.clears.push_back({paramId, flags});
}

void HostCallbacks::paramsRequestFlush(const clap_host* host) {
    Instance& self = owner(host);
    // The flag is stored before the lock is taken; the count is kept with the other records under
    // the mutex.
    self.flushPending_.store(true);
    std::lock_guard<std::mutex> lock(self.callsMutex_);
    ++self.calls_.requestFlush;
}

void HostCallbacks::presetLoadError(const clap_host* host, uint32_t kind, const char* location,
                                    const char* loadKey, int32_t osError, const char* message) {
    Instance& self = owner(host);
    std::lock_guard<std::mutex> lock(self.callsMutex_);
    // Null strings are recorded as empty ones, so a null location and an empty location look the
    // same in the record.
    self.calls_.presetLoads.push_back({false, kind, orEmpty(location), orEmpty(loadKey), osError, orEmpty(message)});
}

void HostCallbacks::presetLoaded(const clap_host* host, uint32_t kind, const char* location, const char* loadKey) {
    Instance& self = owner(host);
    std::lock_guard<std::mutex> lock(self.callsMutex_);
    self.calls_.presetLoads.push_back({true, kind, orEmpty(location), orEmpty(loadKey), 0, {}});
}

bool HostCallbacks::registerTimer(const clap_host* host, uint32_t periodMs, clap_id* timerId) {
    // A null out-pointer is refused before an id is used up.
    if (!timerId) return false;
    Instance& self = owner(host);
    std::lock_guard<std::mutex> lock(self.callsMutex_);
    // Ids count up from 1 and are not reused: register, unregister, register gives ids 1 and then
    // 2.
    const TimerRecord timer{self.nextTimerId_++, periodMs};
    self.liveTimers_.push_back(timer);
    self.calls_.timersRegistered.push_back(timer);
    *timerId = timer.id;
    return true;
}

bool HostCallbacks::unregisterTimer(const clap_host* host, clap_id timerId) {
    Instance& self = owner(host);
    std::lock_guard<std::mutex> lock(self.callsMutex_);
    // The call is recorded even for an unknown id; liveTimers_ is then left as it was and the
    // result is false.
    self.calls_.timersUnregistered.push_back(timerId);
    const auto found = std::find_if(self.liveTimers_.begin(), self.liveTimers_.end(),
                                    [timerId](const TimerRecord& t) { return t.id == timerId; });
    if (found == self.liveTimers_.end()) return false;
    self.liveTimers_.erase(found);
    return true;
}

}  // namespace vexhost

namespace vexhost {

// Processing thread, inside the plug-in's process call.
bool HostCallbacks::requestExec(const clap_host* host, uint32_t numTasks) {
    Instance& self = owner(host);
    // Refuses when the instance has no pool or no plug-in yet.
    if (!self.pool_ || !self.plugin_) return false;
    // The lookup is cached; after a failed lookup the pointer stays null, so the next request
    // looks again.
    if (!self.poolExtension_)
        self.poolExtension_ = self.extension<clap_plugin_thread_pool>(CLAP_EXT_THREAD_POOL);
    if (!self.poolExtension_ || !self.poolExtension_->exec) return false;
    ++self.poolRequests_;
    // Gives the pool numTasks indexes with this instance as context; execTask receives each index.
    self.pool_->run(numTasks, execTask, &self);
    return true;
}

// A pool thread: one task of the batch.
void HostCallbacks::execTask(void* context, uint32_t index) {
    const Instance& self = *static_cast<const Instance*>(context);
    // Runs on pool threads and relies on requestExec having set poolExtension_ before the batch
    // started.
    self.poolExtension_->exec(self.plugin_, index);
}

}  // namespace vexhost
