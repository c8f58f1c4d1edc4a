/*
 * Carries parameter events between the LV2 side and the CLAP plug-in. ControlEvents presents its
 * fixed array to the plug-in as a clap_input_events list through ce_size and ce_get. RingOutput
 * presents a clap_output_events list whose push decodes each event and puts it into an
 * EditorEventRing, a single-producer single-consumer queue with free-running counters. Both list
 * records point their ctx at themselves, which is why they cannot be copied.
 */
#include "lv2/param_events.h"

namespace vexlv2 {

namespace {

uint32_t ce_size(const clap_input_events* list) { return static_cast<const ControlEvents*>(list->ctx)->count; }

const clap_event_header* ce_get(const clap_input_events* list, uint32_t index) {
    const auto* self = static_cast<const ControlEvents*>(list->ctx);
    // An index past the events added so far gets null.
    return index < self->count ? &self->events[index].header : nullptr;
}

bool ro_push(const clap_output_events* list, const clap_event_header* header) {
    EditorEvent e;
    // The plug-in is told false both for an event that does not decode and for one the full ring
    // refuses.
    return decodeEditorEvent(header, e) && static_cast<const RingOutput*>(list->ctx)->ring->push(e);
}

}  // namespace

ControlEvents::ControlEvents() { list = {this, ce_size, ce_get}; }

// A value event at the block's start, for no particular note, port,
// channel or key.
void ControlEvents::add(uint32_t paramId, double value) {
    // Events beyond the array's size are dropped silently. With at most one event per parameter,
    // the array is never full.
    if (count >= events.size()) return;
    const clap_event_header header = {sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID,
                                      CLAP_EVENT_PARAM_VALUE, 0};
    // The note id, port, channel and key are all -1, as wildcards, and the cookie is null.
    events[count++] = {header, paramId, nullptr, -1, -1, -1, -1, value};
}

bool decodeEditorEvent(const clap_event_header* header, EditorEvent& out) {
    if (!header || header->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
    if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof(clap_event_param_value)) {
        const auto* ev = reinterpret_cast<const clap_event_param_value*>(header);
        out = {ev->param_id, float(ev->value), EditorEvent::Value};
    } else if ((header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END) &&
               header->size >= sizeof(clap_event_param_gesture)) {
        const auto* ev = reinterpret_cast<const clap_event_param_gesture*>(header);
        out = {ev->param_id, 0.0f,
               header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? EditorEvent::Begin : EditorEvent::End};
    } else {
        return false;
    }
    // Even a well-formed event is refused when its parameter id is N_PARAMS or higher.
    return out.param < uint32_t(N_PARAMS);
}

bool EditorEventRing::push(const EditorEvent& e) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    // The counters only ever grow, and unsigned subtraction gives the fill level even after size_t
    // wraps. The ring is full at 1024 unread events.
    if (tail - head_.load(std::memory_order_acquire) >= CAPACITY) return false;
    slots_[tail % CAPACITY] = e;
    // The release store makes the slot's contents visible before the consumer sees the new tail.
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

bool EditorEventRing::pop(EditorEvent& e) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    e = slots_[head % CAPACITY];
    // The release store lets the producer reuse a slot only after it has been copied out.
    head_.store(head + 1, std::memory_order_release);
    return true;
}

RingOutput::RingOutput(EditorEventRing& target) : ring(&target) { list = {this, ro_push}; }

}  // namespace vexlv2
