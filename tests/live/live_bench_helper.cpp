// Helper of scripts/live_bench.sh and of the live session test (not a test itself):
//   live_bench_helper riff FILE            writes the demo riff (the dry pickup signal) as a WAV file
//   live_bench_helper sweep SECONDS CC...  connects to vex50:midi_in and, for SECONDS, sends every
//                                          CC a new value each cycle and a program change every second

#include <sndfile.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "riff" && argc == 3) return writeRiff(argv[2]);
    if (command == "sweep" && argc > 3) {
        std::vector<int> controllers;
        for (int i = 3; i < argc; ++i) controllers.push_back(std::atoi(argv[i]));
        return sweep(std::atoi(argv[2]), controllers);
    }
    std::fprintf(stderr, "usage: live_bench_helper riff FILE | sweep SECONDS CC...\n");
    return 2;
}
