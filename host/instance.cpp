/*
 * Drives one plug-in instance through activation, processing and teardown. Flags in active_ and
 * processing_ make stopProcessing and deactivate no-ops unless the matching state is set, and the
 * destructor unwinds them before destroy. The process overloads turn per-channel sample vectors
 * into single-port CLAP audio buffers. runProcess then wraps the event bytes into an input list,
 * gathers the plug-in's output events into outputEvents_ until takeOutputEvents, and advances
 * steadyTime_. A record of host calls the plug-in made is read and cleared under callsMutex_,
 * merged with atomic request counters.
 */
#include "host/event_lists.h"
#include "host/host_callbacks.h"

namespace vexhost {

namespace {

// The frame count comes from the first input channel, else the first output channel, else 0. For
// example, 2 input channels of 256 samples give 256 even if the outputs hold 512.
template <class Sample>
uint32_t blockFrames(const std::vector<std::vector<Sample>>& in, const std::vector<std::vector<Sample>>& out) {
    if (!in.empty()) return static_cast<uint32_t>(in.front().size());
    return out.empty() ? 0 : static_cast<uint32_t>(out.front().size());
}

// Overloads pick data32 or data64 by pointer type, so audioBuffer serves both precisions as one
// template.
void setData(clap_audio_buffer& buffer, float** data) { buffer.data32 = data; }
void setData(clap_audio_buffer& buffer, double** data) { buffer.data64 = data; }

template <class Sample>
clap_audio_buffer audioBuffer(std::vector<Sample*>& pointers) {
    // Value-initialised, so latency and constant_mask are zero; the buffer borrows the vector's
    // array, which must not be resized before the process call returns.
    clap_audio_buffer buffer{};
    setData(buffer, pointers.data());
    buffer.channel_count = static_cast<uint32_t>(pointers.size());
    return buffer;
}

// Fills the pointer arrays in place so that a steady stream of equal blocks
// allocates nothing.
template <class Sample>
void pointTo(const std::vector<std::vector<Sample>>& in, std::vector<std::vector<Sample>>& out, uint32_t frames,
             std::vector<Sample*>& inPointers, std::vector<Sample*>& outPointers) {
    inPointers.resize(in.size());
    // clap_audio_buffer holds non-const pointers, so the const input channels are cast and reach
    // the plug-in as writable memory.
    for (size_t c = 0; c < in.size(); ++c) inPointers[c] = const_cast<Sample*>(in[c].data());
    outPointers.resize(out.size());
    for (size_t c = 0; c < out.size(); ++c) {
        // Outputs are resized to the block length taken from the inputs, e.g. 256 input frames
        // turn a 512-sample output channel into 256.
        out[c].resize(frames);
        outPointers[c] = out[c].data();
    }
}

}  // namespace

Instance::Instance(std::shared_ptr<Module> module, const HostOptions& options)
    : module_(std::move(module)), options_(options), host_(HostCallbacks::makeHost(this)) {
    // With poolThreads at 0, pool_ stays null.
    if (options.poolThreads > 0) pool_ = std::make_unique<TaskPool>(options.poolThreads, options.poolCounter);
}

Instance::~Instance() {
    // createInstance leaves plugin_ null when create or init fails, and then there is nothing to
    // tear down.
    if (!plugin_) return;
    stopProcessing();
    deactivate();
    // Reached only after processing has stopped and the instance is inactive, the state CLAP
    // requires before destroy.
    plugin_->destroy(plugin_);
}

const void* Instance::extension(const char* id) const { return plugin_->get_extension(plugin_, id); }

Status Instance::activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
    if (!plugin_->activate(plugin_, sampleRate, minFrames, maxFrames)) return failure("plug-in refused to activate");
    active_ = true;
    return {};
}

void Instance::deactivate() {
    if (!active_) return;
    // Processing has to stop before deactivation, so it is stopped here even if the caller did
    // not.
    stopProcessing();
    plugin_->deactivate(plugin_);
    active_ = false;
}

Status Instance::startProcessing() {
    if (!active_) return failure("plug-in is not active");
    // A second call while processing succeeds without calling the plug-in again.
    if (processing_) return {};
    if (!plugin_->start_processing(plugin_)) return failure("plug-in refused to start processing");
    processing_ = true;
    return {};
}

void Instance::stopProcessing() {
    if (!processing_) return;
    plugin_->stop_processing(plugin_);
    processing_ = false;
}

void Instance::reset() { plugin_->reset(plugin_); }

clap_process_status Instance::runProcess(const clap_audio_buffer* in, uint32_t inCount, clap_audio_buffer* out,
                                         uint32_t outCount, uint32_t frames, const std::vector<EventBytes>& events) {
    // Processing starts lazily on the first block, so callers only need to activate first; a
    // refused or inactive start reports CLAP_PROCESS_ERROR.
    if (!startProcessing()) return CLAP_PROCESS_ERROR;
    const clap_input_events inList = inputList(events);
    // Output events accumulate in outputEvents_ across blocks until takeOutputEvents empties them.
    const clap_output_events outList = outputList(outputEvents_);
    clap_process process{};
    process.steady_time = steadyTime_;
    process.frames_count = frames;
    process.audio_inputs = in;
    process.audio_outputs = out;
    process.audio_inputs_count = inCount;
    process.audio_outputs_count = outCount;
    process.in_events = &inList;
    process.out_events = &outList;
    // steady_time is the count of frames sent before this block: blocks of 256 then 128 get 0 and
    // 256, and the next gets 384.
    steadyTime_ += frames;
    return plugin_->process(plugin_, &process);
}

clap_process_status Instance::process(const Audio32& in, Audio32& out, const std::vector<EventBytes>& events) {
    const uint32_t frames = blockFrames(in, out);
    pointTo(in, out, frames, in32_, out32_);
    const clap_audio_buffer inBuffer = audioBuffer(in32_);
    clap_audio_buffer outBuffer = audioBuffer(out32_);
    // Each direction is one port carrying all channels; an empty channel list passes a port count
    // of 0.
    return runProcess(&inBuffer, in.empty() ? 0 : 1, &outBuffer, out.empty() ? 0 : 1, frames, events);
}

clap_process_status Instance::process(const Audio64& in, Audio64& out, const std::vector<EventBytes>& events) {
    const uint32_t frames = blockFrames(in, out);
    pointTo(in, out, frames, in64_, out64_);
    const clap_audio_buffer inBuffer = audioBuffer(in64_);
    clap_audio_buffer outBuffer = audioBuffer(out64_);
    return runProcess(&inBuffer, in.empty() ? 0 : 1, &outBuffer, out.empty() ? 0 : 1, frames, events);
}

clap_process_status Instance::processInPlace(Audio64& io, const std::vector<EventBytes>& events) {
    const uint32_t frames = blockFrames(io, io);
    in64_.resize(io.size());
    for (size_t c = 0; c < io.size(); ++c) in64_[c] = io[c].data();
    const clap_audio_buffer inBuffer = audioBuffer(in64_);
    // Input and output share one pointer array, so the plug-in reads and writes the same channels;
    // out64_ is left untouched.
    clap_audio_buffer outBuffer = audioBuffer(in64_);
    const uint32_t ports = io.empty() ? 0 : 1;
    return runProcess(&inBuffer, ports, &outBuffer, ports, frames, events);
}

// Bypasses startProcessing, steadyTime_ and output-event capture; the caller supplies the whole
// clap_process.
clap_process_status Instance::processRaw(const clap_process& process) { return plugin_->process(plugin_, &process); }

std::vector<OutputEvent> Instance::takeOutputEvents() {
    std::vector<OutputEvent> taken;
    // The swap hands the events over and leaves outputEvents_ empty for later blocks.
    taken.swap(outputEvents_);
    return taken;
}

void Instance::fireTimers() {
    // Loops over a copy taken under callsMutex_, so changes to liveTimers_ during on_timer do not
    // affect this pass.
    for (const TimerRecord& t : timers()) fireTimer(t.id);
}

void Instance::fireTimer(clap_id id) {
    const auto* timer = extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    // A plug-in without timer support makes this a silent no-op.
    if (timer && timer->on_timer) timer->on_timer(plugin_, id);
}

std::vector<TimerRecord> Instance::timers() const {
    std::lock_guard<std::mutex> lock(callsMutex_);
    return liveTimers_;
}

void Instance::runOnMainThread() {
    if (plugin_->on_main_thread) plugin_->on_main_thread(plugin_);
}

HostCalls Instance::calls() const {
    std::lock_guard<std::mutex> lock(callsMutex_);
    HostCalls copy = calls_;
    // The request counters are atomics held outside calls_, so their current values are merged
    // into the copy.
    copy.requestRestart = requestRestartCount_.load();
    copy.requestProcess = requestProcessCount_.load();
    copy.requestCallback = requestCallbackCount_.load();
    return copy;
}

void Instance::clearCalls() {
    std::lock_guard<std::mutex> lock(callsMutex_);
    calls_ = HostCalls{};
    requestRestartCount_.store(0);
    requestProcessCount_.store(0);
    requestCallbackCount_.store(0);
}

}  // namespace vexhost
