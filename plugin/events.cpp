/*
 * Moves parameter changes across the host boundary. apply_events clamps host value events and
 * stores them into the shared parameters through storeParam. emit_gui drains the editor's ring
 * into the host's output queue as value or gesture events. par_flush calls the two one after the
 * other.
 */
#include "plugin/plugin.h"

// Parameter events between host and plug-in: host value events in, the
// editor's queued value and gesture events out.

void apply_events(Plugin& pl, const clap_input_events* in) {
    if (!in || !in->size || !in->get) return;
    const uint32_t n = in->size(in);
    for (uint32_t k = 0; k < n; ++k) {
        const clap_event_header* h = in->get(in, k);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        // Events smaller than a param-value event are skipped before the cast, so every field read
        // below lies inside the event the host gave.
        if (h->size < sizeof(clap_event_param_value)) continue;
        const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
        if (ev->param_id >= uint32_t(N_PARAMS)) continue;
        storeParam(pl, int(ev->param_id), clampParam(int(ev->param_id), ev->value));
    }
}

namespace {

void pushValue(const clap_output_events* out, const Plugin::GuiEv& e) {
    clap_event_param_value ev{};
    ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param_id = clap_id(e.param);
    ev.cookie = nullptr;
    // The value -1 in note_id, port, channel and key makes the value apply to every note, port,
    // channel and key rather than to one.
    ev.note_id = -1;
    ev.port_index = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = e.value;
    out->try_push(out, &ev.header);
}

void pushGesture(const clap_output_events* out, const Plugin::GuiEv& e) {
    const uint16_t type =
        e.kind == Plugin::GuiEv::GESTURE_BEGIN ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
    clap_event_param_gesture ev{};
    ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    ev.param_id = clap_id(e.param);
    out->try_push(out, &ev.header);
}

}  // namespace

void emit_gui(Plugin& pl, const clap_output_events* out) {
    // Never waits: while the editor is queueing, its events go out with the
    // next block or flush.
    std::unique_lock<std::mutex> lock(pl.eventMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (!out || !out->try_push) {
        // With nowhere to send them, queued events are dropped so the ring does not stay full and
        // refuse the editor's later pushes.
        pl.guiEvents.clear();
        return;
    }
    while (!pl.guiEvents.empty()) {
        const Plugin::GuiEv e = pl.guiEvents.pop();
        if (e.kind == Plugin::GuiEv::VALUE)
            pushValue(out, e);
        else
            pushGesture(out, e);
    }
}
