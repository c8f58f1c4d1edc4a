/*
 * Converts between CLAP event lists and the host's byte vectors. An input list's ctx is the
 * caller's vector of EventBytes; size and get read it in place and hand the plug-in pointers into
 * each vector's storage. An output list's ctx is a vector of OutputEvent; each push copies the
 * whole event and decodes the id and value of core parameter value and gesture events.
 */
#include "host/event_lists.h"

#include <algorithm>
#include <cstring>

namespace vexhost {

namespace {

template <class Event>
Event readEvent(const EventBytes& bytes) {
    Event event{};
    // Copies no more bytes than are stored, so a shorter event leaves the rest of the record zero.
    std::memcpy(&event, bytes.data(), std::min(sizeof event, bytes.size()));
    return event;
}

uint32_t inputSize(const clap_input_events* list) {
    return static_cast<uint32_t>(static_cast<const std::vector<EventBytes>*>(list->ctx)->size());
}

const clap_event_header* inputGet(const clap_input_events* list, uint32_t index) {
    const auto& events = *static_cast<const std::vector<EventBytes>*>(list->ctx);
    // An index past the end gives null rather than reading past the vector.
    if (index >= events.size()) return nullptr;
    return reinterpret_cast<const clap_event_header*>(events[index].data());
}

OutputEvent decode(const clap_event_header* header) {
    OutputEvent out;
    out.header = *header;
    out.bytes = eventBytes(*header);
    // Events of other spaces keep only their header and bytes; paramId stays invalid and value
    // stays 0.
    if (header->space_id != CLAP_CORE_EVENT_SPACE_ID) return out;
    // The size check keeps an event too short for the record from being read as one.
    if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof(clap_event_param_value)) {
        const auto event = readEvent<clap_event_param_value>(out.bytes);
        out.paramId = event.param_id;
        out.value = event.value;
    } else if ((header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END) &&
               header->size >= sizeof(clap_event_param_gesture)) {
        out.paramId = readEvent<clap_event_param_gesture>(out.bytes).param_id;
    }
    return out;
}

bool outputPush(const clap_output_events* list, const clap_event_header* event) {
    // A null event is refused and nothing is recorded.
    if (!event) return false;
    static_cast<std::vector<OutputEvent>*>(list->ctx)->push_back(decode(event));
    return true;
}

template <class Event>
EventBytes toBytes(const Event& event) {
    EventBytes bytes(sizeof event);
    std::memcpy(bytes.data(), &event, sizeof event);
    return bytes;
}

}  // namespace

EventBytes paramValueEvent(uint32_t time, clap_id paramId, double value) {
    return toBytes(paramValueRecord(time, paramId, value));
}

clap_event_param_value paramValueRecord(uint32_t time, clap_id paramId, double value) {
    clap_event_param_value event{};
    event.header = {sizeof event, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = paramId;
    // -1 for note id, port, channel and key, which CLAP reads as any, so the value is not bound to
    // one note.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    return event;
}

EventBytes paramGestureEvent(uint16_t type, uint32_t time, clap_id paramId) {
    clap_event_param_gesture event{};
    event.header = {sizeof event, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    event.param_id = paramId;
    return toBytes(event);
}

EventBytes eventBytes(const clap_event_header& header) {
    const auto* raw = reinterpret_cast<const unsigned char*>(&header);
    // Copies header.size bytes from the header on, but never fewer than the header itself: a
    // header that claims 4 bytes still gives the 16 bytes of clap_event_header. The caller must
    // own header.size bytes there.
    return EventBytes(raw, raw + std::max<uint32_t>(header.size, sizeof header));
}

clap_input_events inputList(const std::vector<EventBytes>& events) {
    // ctx is a plain void pointer, hence the const_cast; inputSize and inputGet only read through
    // it.
    return {const_cast<std::vector<EventBytes>*>(&events), inputSize, inputGet};
}

// The sink is held by address and must outlive the list.
clap_output_events outputList(std::vector<OutputEvent>& sink) { return {&sink, outputPush}; }

}  // namespace vexhost
