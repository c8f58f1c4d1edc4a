// Helper of scripts/live_bench.sh and of the live session test (not a test itself):
//   live_bench_helper riff FILE            writes the demo riff (the dry pickup signal) as a WAV file
//   live_bench_helper sweep SECONDS CC...  connects to vex50:midi_in and, for SECONDS, sends every
//                                          CC a new value each cycle and a program change every second
//   live_bench_helper idle SECONDS         a client whose process callback does nothing, for SECONDS;
//                                          prints the xruns the server reported meanwhile as JSON

#include <jack/jack.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/live/jack_server.h"
#include "tests/live/probe_client.h"
#include "tools/demo_riff.h"

namespace {

int writeRiff(const char* path) {
    const std::vector<float> riff = vexrender::demoRiff();
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = vexrender::DEMO_SAMPLE_RATE;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) return std::fprintf(stderr, "cannot write %s\n", path), 1;
    sf_writef_float(file, riff.data(), sf_count_t(riff.size()));
    sf_close(file);
    return 0;
}

int sweep(int seconds, const std::vector<int>& controllers) {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    livetest::Probe probe(server ? server : "default");
    if (!probe.ok()) return std::fprintf(stderr, "no JACK server\n"), 1;
    if (jack_connect(probe.client(), probe.midiName().c_str(), "vex50:midi_in") != 0)
        return std::fprintf(stderr, "cannot connect to vex50:midi_in\n"), 1;
    const int cyclesPerSecond = int(jack_get_sample_rate(probe.client()) / jack_get_buffer_size(probe.client()));
    probe.sweep(controllers, cyclesPerSecond);
    sleep(unsigned(seconds));
    probe.stopSweep();
    std::printf("sent %llu cycles of controller sweeps\n", static_cast<unsigned long long>(probe.cycles()));
    return 0;
}

// What the machine and the server do to a client that takes no time at all:
// the xruns a plug-in cannot be blamed for.
std::atomic<int> g_idleXruns{0};

int idle(int seconds) {
    jack_client_t* client = jack_client_open("vex50_idle", JackNoStartServer, nullptr);
    if (!client) return std::fprintf(stderr, "no JACK server\n"), 1;
    jack_set_process_callback(client, [](jack_nframes_t, void*) { return 0; }, nullptr);
    jack_set_xrun_callback(
        client,
        [](void*) {
            g_idleXruns.fetch_add(1);
            return 0;
        },
        nullptr);
    if (jack_activate(client) != 0) return std::fprintf(stderr, "cannot activate\n"), 1;
    sleep(unsigned(seconds));
    const jack_nframes_t frames = jack_get_buffer_size(client);
    const bool realTime = jack_is_realtime(client);
    jack_client_close(client);
    std::printf("{\"period_frames\":%u,\"seconds\":%d,\"xruns\":%d,\"real_time\":%s}\n", frames, seconds,
                g_idleXruns.load(), realTime ? "true" : "false");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "riff" && argc == 3) return writeRiff(argv[2]);
    if (command == "sweep" && argc > 3) {
        std::vector<int> controllers;
        for (int i = 3; i < argc; ++i) controllers.push_back(std::atoi(argv[i]));
        return sweep(std::atoi(argv[2]), controllers);
    }
    if (command == "idle" && argc == 3) return idle(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: live_bench_helper riff FILE | sweep SECONDS CC... | idle SECONDS\n");
    return 2;
}
