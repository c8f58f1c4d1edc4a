// vex-lv2-bench: plays one DI through LV2 plug-ins in one lilv host, one
// after the other, in equal blocks, and prints what each costs (CPU time
// of the calling thread over the run, after a warm-up that is not timed).
//
//   vex-lv2-bench [--seconds S] [--block N] [--di FILE] URI...
//
// The DI is the first channel of FILE, or the renderer's demo riff,
// repeated to S seconds (30 by default) at its own rate. Every plug-in runs
// at its defaults with the DI on each audio input; atom inputs get empty
// sequences. The last line gives the first plug-in's cost over each other's.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tools/audio_io.h"
#include "tools/demo_riff.h"

namespace {

// Measures what LV2 plug-ins cost in CPU. main reads the options, loadDi builds one mono signal of
// the asked length, and runPlugin loads each URI in turn through lilv, giving it a URID map,
// block-length options, the bounded-block promise and a worker. Each run feeds the DI straight
// into every audio input block by block. It times from the first block past half a second with the
// thread's CPU clock and sums the squares of the first audio output. Urids gives each new URI the
// next integer from 1 and returns the stored id for a repeat, since emplace leaves an existing key
// alone.
struct Urids {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) {
                         auto& ids = static_cast<Urids*>(h)->ids;
                         return ids.emplace(uri, LV2_URID(ids.size() + 1)).first->second;
                     }};
};

// The worker feature, done in line: work is done when the plug-in asks for
// it (inside run, so it counts as the plug-in's time) and its responses are
// delivered after run, as a host's worker thread would deliver them.
struct Worker {
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<std::vector<unsigned char>> responses;
    LV2_Worker_Schedule schedule{this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                                     auto* w = static_cast<Worker*>(h);
                                     if (!w->iface) return LV2_WORKER_ERR_UNKNOWN;
                                     return w->iface->work(w->handle, respond, w, size, data);
                                 }};

    // Copies the response bytes so they can be handed back after run returns.
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* bytes = static_cast<const unsigned char*>(data);
        static_cast<Worker*>(h)->responses.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    // Delivers the queued responses in the order they were made, then clears the queue so none is
    // delivered twice, then calls end_run when the plug-in has one. Without an interface nothing
    // is ever queued, because schedule refuses first.
    void afterRun() {
        if (!iface) return;
        for (const auto& r : responses) iface->work_response(handle, uint32_t(r.size()), r.data());
        responses.clear();
        if (iface->end_run) iface->end_run(handle);
    }
};

struct Di {
    std::vector<float> samples;
    double rate = 0.0;
};

// Takes the first channel by stepping through interleaved frames by the channel count: stereo L0
// R0 L1 R1 gives L0, L1. Only the frames actually read are kept. It fails on an unopened file or
// one that yields no frames.
bool loadDi(const char* path, double seconds, Di& di) {
    std::vector<float> once;
    if (path) {
        vexrender::AudioSource source;
        if (!vexrender::openAudioFile(path, source)) return false;
        std::vector<float> frames(size_t(source.frames) * size_t(source.channels));
        const int64_t got = vexrender::readFrames(source, frames.data(), source.frames);
        for (int64_t i = 0; i < got; ++i) once.push_back(frames[size_t(i) * size_t(source.channels)]);
        di.rate = source.sampleRate;
    } else {
        once = vexrender::demoRiff();
        di.rate = vexrender::DEMO_SAMPLE_RATE;
    }
    if (once.empty()) return false;
    // The length is truncated to whole samples: 30 s at 48000 Hz is 1,440,000 samples. The modulo
    // index repeats the source as many times as needed.
    const size_t n = size_t(seconds * di.rate);
    for (size_t i = 0; i < n; ++i) di.samples.push_back(once[i % once.size()]);
    return true;
}

// Counts only CPU time this thread spent, so time blocked or on other threads does not enter the
// figures.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Result {
    std::string name;
    double cpuSeconds = 0.0;
    double timedSeconds = 0.0;
    double outputRms = 0.0;
};

// One plug-in over the whole DI; false when it cannot be run.
bool runPlugin(LilvWorld* world, const char* uri, const Di& di, uint32_t block, Result& result) {
    LilvNode* uriNode = lilv_new_uri(world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    lilv_node_free(uriNode);
    if (!plugin) {
        std::fprintf(stderr, "vex-lv2-bench: no plug-in %s on LV2_PATH\n", uri);
        return false;
    }
    LilvNode* name = lilv_plugin_get_name(plugin);
    result.name = lilv_node_as_string(name);
    lilv_node_free(name);

    Urids urids;
    // The options point at this local variable, which outlives the instance because the instance
    // is freed before the function returns. The all-zero last entry ends the option list.
    int32_t blockLength = int32_t(block);
    const LV2_URID atomInt = urids.map.map(&urids, LV2_ATOM__Int);
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, urids.map.map(&urids, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt,
         &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, urids.map.map(&urids, LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), atomInt,
         &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature = {LV2_URID__map, &urids.map};
    const LV2_Feature optionsFeature = {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    // Promises that no run exceeds maxBlockLength, and the loop below always runs exactly block
    // frames.
    const LV2_Feature bounded = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The worker's interface is only set after instantiation, so a schedule call made during
    // instantiate gets LV2_WORKER_ERR_UNKNOWN.
    Worker worker;
    const LV2_Feature scheduleFeature = {LV2_WORKER__schedule, &worker.schedule};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &bounded, &scheduleFeature, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, di.rate, features);
    if (!instance) {
        std::fprintf(stderr, "vex-lv2-bench: %s does not instantiate\n", uri);
        return false;
    }
    worker.handle = lilv_instance_get_handle(instance);
    worker.iface =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(ports), controls(ports);
    // Ports without a default get NaN here, which the control branch below turns into 0.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
    std::vector<uint32_t> audioIns;
    std::vector<std::vector<float>> outputs;
    // Atom buffers: sequences that are empty (inputs) or offer their
    // capacity (outputs), as hosts prepare them before each run.
    const size_t atomBytes = 8192;
    // Atom buffers are held as uint64_t for 8-byte alignment. The pointers handed to the plug-in
    // stay valid when atoms or outputs grow, because moving an inner vector keeps its heap buffer.
    std::vector<std::vector<uint64_t>> atoms;
    std::vector<std::pair<LV2_Atom_Sequence*, bool>> sequences;
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, inputClass);
        if (lilv_port_is_a(plugin, port, audioClass)) {
            if (input) {
                audioIns.push_back(i);
            } else {
                outputs.emplace_back(block);
                lilv_instance_connect_port(instance, i, outputs.back().data());
            }
        } else if (lilv_port_is_a(plugin, port, atomClass)) {
            atoms.emplace_back(atomBytes / sizeof(uint64_t));
            sequences.push_back({reinterpret_cast<LV2_Atom_Sequence*>(atoms.back().data()), input});
            lilv_instance_connect_port(instance, i, atoms.back().data());
        } else {
            controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            lilv_instance_connect_port(instance, i, &controls[i]);
        }
    }
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(atomClass);
    lilv_node_free(inputClass);

    lilv_instance_activate(instance);
    // Half a second of frames, e.g. 24000 at 48 kHz, is played but not timed or measured.
    const size_t warmup = size_t(0.5 * di.rate);
    const LV2_URID sequenceType = urids.map.map(&urids, LV2_ATOM__Sequence);
    const LV2_URID chunkType = urids.map.map(&urids, LV2_ATOM__Chunk);
    double squares = 0.0, start = 0.0;
    for (size_t at = 0; at + block <= di.samples.size(); at += block) {
        // start stays 0.0 until the first block that begins at or past the warm-up. With block 256
        // at 48 kHz, that is the block at 24064.
        if (at >= warmup && start == 0.0) start = threadSeconds();
        for (const auto& [seq, input] : sequences) {
            // Inputs are reset to an empty sequence, holding only the body header. Outputs get the
            // buffer's capacity minus the atom header, typed Chunk, so the plug-in knows its
            // space. This happens every block, since a plug-in overwrites the output header with
            // what it wrote.
            seq->atom.size = input ? sizeof(LV2_Atom_Sequence_Body) : uint32_t(atomBytes - sizeof(LV2_Atom));
            seq->atom.type = input ? sequenceType : chunkType;
            seq->body.unit = 0;
            seq->body.pad = 0;
        }
        for (const uint32_t i : audioIns)
            lilv_instance_connect_port(instance, i, const_cast<float*>(di.samples.data() + at));
        lilv_instance_run(instance, block);
        // Worker responses and end_run fall inside the timed span too.
        worker.afterRun();
        if (at >= warmup)
            for (const float v : outputs.at(0)) squares += double(v) * v;
    }
    const double end = threadSeconds();
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    // Only whole blocks run. 1,440,000 samples in blocks of 256 make 5625 blocks; minus 24000
    // warm-up frames, that leaves 1,416,000 frames, or 29.5 s.
    const size_t timedFrames = (di.samples.size() / block) * block - warmup;
    result.cpuSeconds = end - start;
    result.timedSeconds = double(timedFrames) / di.rate;
    result.outputRms = std::sqrt(squares / double(timedFrames));
    return true;
}

}  // namespace

// Any argument that is not a known option with a following value is taken as a URI. atof and atoi
// give 0 for non-numbers, which the check below turns into the usage message.
int main(int argc, char** argv) {
    double seconds = 30.0;
    uint32_t block = 256;
    const char* diPath = nullptr;
    std::vector<const char*> uris;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--block" && i + 1 < argc)
            block = uint32_t(std::atoi(argv[++i]));
        else if (a == "--di" && i + 1 < argc)
            diPath = argv[++i];
        else
            uris.push_back(argv[i]);
    }
    if (uris.empty() || seconds < 1.0 || block == 0) {
        std::fprintf(stderr, "usage: vex-lv2-bench [--seconds S] [--block N] [--di FILE] URI...\n");
        return 2;
    }
    Di di;
    if (!loadDi(diPath, seconds, di)) {
        std::fprintf(stderr, "vex-lv2-bench: cannot read the DI\n");
        return 1;
    }
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    std::vector<Result> results;
    for (const char* uri : uris) {
        Result r;
        // One plug-in that cannot be found or instantiated ends the whole program with status 1.
        if (!runPlugin(world, uri, di, block, r)) return 1;
        results.push_back(r);
        // The real-time factor is audio seconds over CPU seconds. 29.5 s of audio in 0.59 s of CPU
        // gives a factor of 50, or 2% of one core.
        std::printf("%-36s %6.2f s CPU for %5.1f s of audio: real-time factor %6.1f, %5.1f %% of one core "
                    "(output RMS %.3g)\n",
                    r.name.c_str(), r.cpuSeconds, r.timedSeconds, r.timedSeconds / r.cpuSeconds,
                    100.0 * r.cpuSeconds / r.timedSeconds, r.outputRms);
        // Each line appears as soon as its plug-in finishes, even when stdout is a pipe.
        std::fflush(stdout);
    }
    // The first plug-in's CPU time over each other's: 2.0 means the first costs twice as much.
    for (size_t k = 1; k < results.size(); ++k)
        std::printf("%s costs %.1f times %s\n", results[0].name.c_str(), results[0].cpuSeconds / results[k].cpuSeconds,
                    results[k].name.c_str());
    lilv_world_free(world);
    return 0;
}
