/*
 * Probe is a JACK client with one audio input and one MIDI output. The test thread arms a request
 * with record(), send() or sweep(), and the process callback carries it out on later cycles.
 * Atomics are the hand-over flags between the two threads. The callback posts a semaphore once a
 * recording is full or the pending messages are written, and waitOn() blocks the test thread on
 * that semaphore until a deadline.
 */
#include "tests/live/probe_client.h"

#include <jack/midiport.h>
#include <time.h>

#include <algorithm>

#include "tests/live/jack_server.h"

namespace livetest {

// The deadline is absolute on CLOCK_REALTIME, so a wait retried after EINTR still ends at the
// original time; any other error counts as a timeout.
bool waitOn(sem_t& sem, int seconds) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += seconds;
    while (sem_timedwait(&sem, &deadline) != 0)
        if (errno != EINTR) return false;
    return true;
}

Probe::Probe(const std::string& server) {
    // The semaphores are set up before the client, so the destructor can destroy them even when
    // opening fails.
    sem_init(&recordedSem_, 0, 0);
    sem_init(&sentSem_, 0, 0);
    client_ = openClient(server, "probe");
    if (!client_) return;
    capture_ = jack_port_register(client_, "capture", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // The callback is set before jack_activate; if a port or the activation fails, client_ is null
    // and ok() returns false.
    jack_set_process_callback(client_, process, this);
    if (!capture_ || !midiOut_ || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

Probe::~Probe() {
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    sem_destroy(&recordedSem_);
    sem_destroy(&sentSem_);
}

std::string Probe::captureName() const { return jack_port_name(capture_); }
std::string Probe::midiName() const { return jack_port_name(midiOut_); }

// wanted_ is stored last: once it is nonzero, the process thread may write into recorded_ and
// got_.
void Probe::record(size_t skip, size_t frames) {
    recorded_.assign(frames, 0.0f);
    got_ = 0;
    skip_.store(skip);
    wanted_.store(frames);
}

bool Probe::waitRecorded(int seconds) { return waitOn(recordedSem_, seconds); }

void Probe::send(const std::vector<MidiMessage>& messages, const std::vector<bool>& twoBytes) {
    // Messages beyond 64 are dropped; a message with no twoBytes entry is sent as 3 bytes.
    // pendingCount_ is stored last, which publishes the array to the callback.
    const size_t n = std::min(messages.size(), MAX_MESSAGES);
    for (size_t i = 0; i < n; ++i) {
        pending_[i] = messages[i];
        pendingSize_[i] = i < twoBytes.size() && twoBytes[i] ? 2 : 3;
    }
    pendingCount_.store(n);
}

bool Probe::waitSent(int seconds) { return waitOn(sentSem_, seconds); }

void Probe::sweep(const std::vector<int>& controllers, int programEvery) {
    sweepControllers_ = controllers;
    programEvery_ = programEvery;
    // The controller list and period are written before the flag that lets the callback read them.
    sweeping_.store(true);
}

// wanted_ hands the buffer over: set by record() last, cleared here once
// full, so the two threads never touch it at once.
void Probe::recordBlock(const float* in, jack_nframes_t frames) {
    const size_t wanted = wanted_.load();
    if (wanted == 0) return;
    jack_nframes_t from = 0;
    const size_t skip = skip_.load();
    if (skip > 0) {
        // Skipping spans cycles. For example, skip 300 at 256 frames: the first cycle skips all
        // 256 (44 left, nothing copied), and the next skips 44 and copies 212.
        from = jack_nframes_t(std::min<size_t>(skip, frames));
        skip_.store(skip - from);
    }
    const size_t n = std::min<size_t>(frames - from, wanted - got_);
    std::copy_n(in + from, n, recorded_.data() + got_);
    got_ += n;
    if (got_ == wanted) {
        wanted_.store(0);
        sem_post(&recordedSem_);
    }
}

void Probe::writeMidi(void* buffer) {
    jack_midi_clear_buffer(buffer);
    if (const size_t n = pendingCount_.load(); n > 0) {
        for (size_t i = 0; i < n; ++i) jack_midi_event_write(buffer, 0, pending_[i].data(), pendingSize_[i]);
        pendingCount_.store(0);
        sem_post(&sentSem_);
    }
    if (!sweeping_.load()) return;
    // Events in time order: the program change first.
    const uint64_t cycle = cycles_.load();
    // The program number runs 0 to 7. With programEvery 4, cycle 8 sends program 2. cycles_ is
    // incremented only after writeMidi, so cycle 0 sends program 0.
    if (programEvery_ > 0 && cycle % uint64_t(programEvery_) == 0) {
        const uint8_t program[2] = {0xC0, uint8_t((cycle / uint64_t(programEvery_)) % 8)};
        jack_midi_event_write(buffer, 0, program, 2);
    }
    for (size_t i = 0; i < sweepControllers_.size(); ++i) {
        // Each value is (cycle*7 + i*13) % 128; for cycle 3 and index 1 that gives 34. Controller
        // i is written at frame i, so the event times ascend after the program change at frame 0.
        const MidiMessage cc{0xB0, uint8_t(sweepControllers_[i]), uint8_t((cycle * 7 + i * 13) % 128)};
        jack_midi_event_write(buffer, jack_nframes_t(i), cc.data(), 3);
    }
}

int Probe::process(jack_nframes_t frames, void* arg) {
    auto& self = *static_cast<Probe*>(arg);
    self.recordBlock(static_cast<const float*>(jack_port_get_buffer(self.capture_, frames)), frames);
    self.writeMidi(jack_port_get_buffer(self.midiOut_, frames));
    self.cycles_.fetch_add(1);
    return 0;
}

}  // namespace livetest
