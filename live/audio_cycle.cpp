/*
 * Runs the JACK process callback that feeds one CLAP plug-in instance. Each cycle checks the hold
 * flag and the server's size and rate, then gathers the inputs or the loop file. It turns MIDI
 * control changes into sample-timed parameter events and program changes into ring entries, calls
 * the plug-in, and accounts for CPU time and frames. BlockEvents reaches the plug-in through the
 * blockSize and blockGet callbacks, while noteOutput receives the plug-in's own events; each
 * callback's ctx points into AudioCycle. Silence is written whenever the plug-in is not called or
 * fails.
 */
#include "live/audio_cycle.h"

#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <cstring>

namespace vexlive {

namespace {

// Only the calling thread's CPU time is counted, so preemption and waits do not inflate the
// histogram.
int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// ctx is the BlockEvents that processCycle wraps in its clap_input_events.
uint32_t blockSize(const clap_input_events* list) { return static_cast<const BlockEvents*>(list->ctx)->count; }

const clap_event_header* blockGet(const clap_input_events* list, uint32_t index) {
    const auto& block = *static_cast<const BlockEvents*>(list->ctx);
    return index < block.count ? &block.events[index].header : nullptr;
}

// The plug-in's own output events: value changes the editor made. The
// editor's changes are shown once its gesture ends, with the last value.
bool noteOutput(const clap_output_events* list, const clap_event_header* header) {
    if (!header || header->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
    auto& cycle = *static_cast<AudioCycle*>(list->ctx);
    // The size check keeps the cast within the event the header describes. The value stays 0.0,
    // because only the gesture's end is reported.
    if (header->type == CLAP_EVENT_PARAM_GESTURE_END && header->size >= sizeof(clap_event_param_gesture)) {
        const auto* gesture = reinterpret_cast<const clap_event_param_gesture*>(header);
        cycle.notes.push({gesture->param_id, 0.0, -1});
    }
    return true;
}

// An event's time lies in this cycle's frames, which after the server's
// period shrank are fewer than the plug-in's activation allows.
void readController(AudioCycle& c, const jack_midi_event_t& event, jack_nframes_t frames) {
    // Only the high nibble is tested, so control and program changes on any channel are taken.
    const uint8_t status = event.buffer[0] & 0xF0;
    if (status == 0xB0 && event.size >= 3) {
        const int cc = event.buffer[1] & 0x7F;
        const CcTable::Entry& entry = c.controllers.cc[size_t(cc)];
        if (entry.param == CLAP_INVALID_ID) return;
        const double value = ccToValue(entry, event.buffer[2] & 0x7F);
        // The clamp keeps the event inside the block: with frames 128, a time of 200 becomes 127.
        c.block.add(std::min(event.time, frames - 1), entry.param, value);
        c.notes.push({entry.param, value, cc});
        c.controllerEvents.fetch_add(1, std::memory_order_relaxed);
    } else if (status == 0xC0 && event.size >= 2) {
        c.programs.push(event.buffer[1] & 0x7F);
    }
}

void readMidi(AudioCycle& c, jack_nframes_t frames) {
    // The count is reset every cycle, even without a MIDI port, so the last block's events are
    // never replayed.
    c.block.count = 0;
    if (!c.midiIn) return;
    void* buffer = jack_port_get_buffer(c.midiIn, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) == 0 && event.size > 0) readController(c, event, frames);
    }
}

void silence(float* const* out, jack_nframes_t frames) {
    for (int c = 0; c < 2; ++c) std::memset(out[c], 0, sizeof(float) * frames);
}

}  // namespace

void BlockEvents::add(uint32_t time, clap_id param, double value) {
    // When the block is full, a new value for a parameter already present overwrites its newest
    // entry (searched from the end), which keeps that entry's time. A value for any other
    // parameter is dropped.
    if (count == CAPACITY) {
        for (uint32_t i = count; i-- > 0;)
            if (events[i].param_id == param) {
                events[i].value = value;
                return;
            }
        return;
    }
    events[count++] = vexhost::paramValueRecord(time, param, value);
}

int processCycle(jack_nframes_t frames, void* arg) {
    AudioCycle& c = *static_cast<AudioCycle*>(arg);
    const int64_t start = threadCpuNs();
    float* out[2] = {static_cast<float*>(jack_port_get_buffer(c.outputs[0], frames)),
                     static_cast<float*>(jack_port_get_buffer(c.outputs[1], frames))};
    // Sequentially consistent, as quiesce's side: either this cycle sees
    // the hold, or quiesce sees it inside the plug-in and waits.
    c.inPlugin.store(true);
    if (c.hold.load()) {
        c.inPlugin.store(false);
        silence(out, frames);
        return 0;
    }
    // Between a change of the server's size or rate and the main loop's
    // reactivation the plug-in may not be called with these figures.
    if (frames > c.maxFrames || c.serverRate.load(std::memory_order_relaxed) != c.rate) {
        c.inPlugin.store(false);
        silence(out, frames);
        c.silentCycles.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // Processing starts lazily, on the first cycle that actually reaches the plug-in.
    if (!c.instance->isProcessing()) c.instance->startProcessing();
    float* in[2] = {};
    // With a loop, input i reads block i of loopFrames, maxFrames floats apart; playLoop then
    // fills it, so input 1 starts at maxFrames.
    for (int i = 0; i < c.inputCount; ++i)
        in[i] = c.loop ? c.loopFrames.data() + size_t(i) * c.maxFrames
                       : static_cast<float*>(jack_port_get_buffer(c.inputs[size_t(i)], frames));
    if (c.loop) playLoop(*c.loop, in, frames);
    readMidi(c, frames);

    clap_audio_buffer inBuffer{}, outBuffer{};
    inBuffer.data32 = in;
    inBuffer.channel_count = uint32_t(c.inputCount);
    outBuffer.data32 = out;
    outBuffer.channel_count = 2;
    const clap_input_events inEvents{&c.block, blockSize, blockGet};
    const clap_output_events outEvents{&c, noteOutput};
    clap_process process{};
    process.steady_time = c.steadyTime;
    process.frames_count = frames;
    process.audio_inputs = &inBuffer;
    process.audio_inputs_count = 1;
    process.audio_outputs = &outBuffer;
    process.audio_outputs_count = 1;
    process.in_events = &inEvents;
    process.out_events = &outEvents;
    // inPlugin clears only after the call returns, so quiesce waits out the whole call.
    const bool failed = c.instance->processRaw(process) == CLAP_PROCESS_ERROR;
    c.inPlugin.store(false);
    if (failed) silence(out, frames);
    // Time and frames advance on every cycle the plug-in was called, failed or not, but not on
    // silent ones.
    c.steadyTime += frames;
    c.framesPlayed.fetch_add(frames, std::memory_order_relaxed);
    c.cpu.add(threadCpuNs() - start);
    return 0;
}

}  // namespace vexlive
