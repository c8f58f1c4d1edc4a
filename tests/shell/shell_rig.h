#pragma once
// A plug-in record driven directly, for what the host cannot see: engine
// choice, idle state, meters, stall handling. Buffers are sized once, so
// steady processing through the rig allocates nothing of its own.

#include <vector>

#include "plugin/plugin.h"

namespace shelltest {

class Rig {
public:
    Rig(double rate = 48000.0, uint32_t maxFrames = 512, int inChannels = 2, int outChannels = 2);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    Plugin& pl() { return *pl_; }
    const clap_plugin* plugin() { return &pl_->clapPlugin; }
    bool activate(double rate, uint32_t maxFrames);

    // Fills input channel c with a constant.
    void fill(int c, float value);
    std::vector<float>& in(int c) { return in_[size_t(c)]; }
    const std::vector<float>& out(int c) const { return out_[size_t(c)]; }

    // Processes n frames (n <= the rig's buffer size) with optional events.
    clap_process_status process(uint32_t n, const clap_input_events* events = nullptr);

private:
    Plugin* pl_;
    std::vector<std::vector<float>> in_, out_;
    std::vector<float*> inPtr_, outPtr_;
    clap_audio_buffer inBuf_{}, outBuf_{};
};

// A fixed list of host events, readable without allocation.
struct EventList {
    EventList() = default;
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    std::vector<clap_event_param_value> events;
    clap_input_events list{this, size, get};

    void add(clap_id id, double value);

private:
    static uint32_t size(const clap_input_events* l);
    static const clap_event_header* get(const clap_input_events* l, uint32_t index);
};

}  // namespace shelltest
