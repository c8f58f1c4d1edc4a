#pragma once
// Parameter events between the LV2 side and the CLAP instance: control port
// changes in, as CLAP value events at a block's start; the editor's value
// and gesture events out, decoded for the LV2 UI's write function and its
// touch feature.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "clap/abi.h"
#include "clap/vex_params.h"

namespace vexlv2 {

// The value events of one block, at most one per parameter, in storage that
// is sized once: filling and reading it allocates nothing.
struct ControlEvents {
    clap_input_events list{};
    std::array<clap_event_param_value, N_PARAMS> events{};
    uint32_t count = 0;

    ControlEvents();
    ControlEvents(const ControlEvents&) = delete;
    ControlEvents& operator=(const ControlEvents&) = delete;

    void clear() { count = 0; }
    void add(uint32_t paramId, double value);
};

// One editor event as the LV2 UI passes it on.
struct EditorEvent {
    enum Kind : int32_t { Value, Begin, End };
    uint32_t param = 0;
    float value = 0.0f;
    Kind kind = Value;
};

// A CLAP parameter value or gesture event of a valid parameter; false for
// anything else.
bool decodeEditorEvent(const clap_event_header* header, EditorEvent& out);

// Editor events the audio thread took from the plug-in inside its process
// call, on their way to the UI's main thread: one producer (the audio
// thread), one consumer (the UI), fixed capacity, no locks. A full ring
// drops the newest events; the host's port values stay right, because the
// editor's parameter values reach the sound directly.
class EditorEventRing {
public:
    static constexpr std::size_t CAPACITY = 1024;

    bool push(const EditorEvent& e);
    bool pop(EditorEvent& e);

private:
    std::array<EditorEvent, CAPACITY> slots_{};
    std::atomic<std::size_t> head_{0};  // next to read, written by the consumer
    std::atomic<std::size_t> tail_{0};  // next to write, written by the producer
};

// An output event list whose events go into a ring (audio thread).
struct RingOutput {
    clap_output_events list{};
    EditorEventRing* ring = nullptr;

    explicit RingOutput(EditorEventRing& target);
    RingOutput(const RingOutput&) = delete;
    RingOutput& operator=(const RingOutput&) = delete;
};

}  // namespace vexlv2
