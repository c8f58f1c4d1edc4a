/*
 * Drives a plug-in record created with no host, which the constructor initialises and then
 * activates. The channel buffers are allocated once and their pointers stored in clap_audio_buffer
 * records, so each process call only fills a clap_process on the stack with one input port and one
 * output port. EventList serves its vector to the plug-in through the clap_input_events callbacks
 * by way of the ctx pointer.
 */
#include "tests/shell/shell_rig.h"

#include <algorithm>

namespace shelltest {

Rig::Rig(double rate, uint32_t maxFrames, int inChannels, int outChannels)
    : pl_(makePlugin(nullptr)),
      in_(size_t(inChannels), std::vector<float>(maxFrames, 0.0f)),
      out_(size_t(outChannels), std::vector<float>(maxFrames, 0.0f)) {
    pl_->clapPlugin.init(&pl_->clapPlugin);
    // These pointers stay valid only while the channel vectors keep their storage, so in() may
    // change samples but must not resize a channel.
    for (auto& c : in_) inPtr_.push_back(c.data());
    for (auto& c : out_) outPtr_.push_back(c.data());
    inBuf_.data32 = inPtr_.data();
    inBuf_.channel_count = uint32_t(inChannels);
    outBuf_.data32 = outPtr_.data();
    outBuf_.channel_count = uint32_t(outChannels);
    activate(rate, maxFrames);
}

Rig::~Rig() { pl_->clapPlugin.destroy(&pl_->clapPlugin); }

bool Rig::activate(double rate, uint32_t maxFrames) {
    return pl_->clapPlugin.activate(&pl_->clapPlugin, rate, 1, maxFrames);
}

void Rig::fill(int c, float value) { std::fill(in_[size_t(c)].begin(), in_[size_t(c)].end(), value); }

clap_process_status Rig::process(uint32_t n, const clap_input_events* events) {
    clap_process pr{};
    pr.frames_count = n;
    pr.audio_inputs = &inBuf_;
    pr.audio_inputs_count = 1;
    pr.audio_outputs = &outBuf_;
    pr.audio_outputs_count = 1;
    pr.in_events = events;
    return pl_->clapPlugin.process(&pl_->clapPlugin, &pr);
}

void EventList::add(clap_id id, double value) {
    clap_event_param_value ev{};
    // Size, time 0, core space, type and no flags; the -1 fields below are the CLAP wildcards that
    // match any note, port, channel and key.
    ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param_id = id;
    ev.note_id = -1;
    ev.port_index = ev.channel = ev.key = -1;
    ev.value = value;
    events.push_back(ev);
}

uint32_t EventList::size(const clap_input_events* l) {
    return uint32_t(static_cast<const EventList*>(l->ctx)->events.size());
}

const clap_event_header* EventList::get(const clap_input_events* l, uint32_t index) {
    return &static_cast<const EventList*>(l->ctx)->events[index].header;
}

}  // namespace shelltest
