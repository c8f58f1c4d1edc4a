#pragma once
// The test's own JACK client beside vex-live: it records what vex-live
// plays and sends it MIDI, and tells the test when it has done so through a
// semaphore its process callback posts (no lock, no wait there).

#include <jack/jack.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace livetest {

// Waits for a post of the semaphore, at most seconds; false on timeout.
bool waitOn(sem_t& semaphore, int seconds);

using MidiMessage = std::array<uint8_t, 3>;  // a 2-byte message leaves the last byte out

class Probe {
public:
    explicit Probe(const std::string& server);
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool ok() const { return client_ != nullptr; }
    jack_client_t* client() const { return client_; }
    std::string captureName() const;
    std::string midiName() const;

    // Records frames after skipping skip of them; waitRecorded() is true
    // once all are in.
    void record(size_t skip, size_t frames);
    bool waitRecorded(int seconds);
    const std::vector<float>& recorded() const { return recorded_; }

    // Sends the messages in the next cycle; waitSent() is true once out.
    void send(const std::vector<MidiMessage>& messages, const std::vector<bool>& twoBytes = {});
    bool waitSent(int seconds);

    // Every cycle, a new value for each controller; a program change every
    // programEvery cycles (0: none).
    void sweep(const std::vector<int>& controllers, int programEvery);
    void stopSweep() { sweeping_.store(false); }
    uint64_t cycles() const { return cycles_.load(); }

private:
    static int process(jack_nframes_t frames, void* arg);
    void recordBlock(const float* in, jack_nframes_t frames);
    void writeMidi(void* buffer);

    jack_client_t* client_ = nullptr;
    jack_port_t* capture_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    sem_t recordedSem_{}, sentSem_{};

    std::vector<float> recorded_;
    std::atomic<size_t> skip_{0}, wanted_{0};
    size_t got_ = 0;

    static constexpr size_t MAX_MESSAGES = 64;
    std::array<MidiMessage, MAX_MESSAGES> pending_{};
    std::array<uint8_t, MAX_MESSAGES> pendingSize_{};
    std::atomic<size_t> pendingCount_{0};

    std::vector<int> sweepControllers_;
    int programEvery_ = 0;
    std::atomic<bool> sweeping_{false};
    std::atomic<uint64_t> cycles_{0};
};

}  // namespace livetest
