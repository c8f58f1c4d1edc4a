/*
 * Reads audio either through libsndfile or from an in-memory mono buffer, and writes 32-bit float
 * WAV files through a TempFile. A source is opened by openAudioFile or built by memorySource, then
 * drained in chunks by readFrames. A sink goes through createWavSink, any number of writeFrames
 * calls, then finishWav. Errors return as Status failures naming the path.
 */
#include "tools/audio_io.h"

#include <algorithm>
#include <cstring>

namespace vexrender {

using vexhost::failure;
using vexhost::Status;

Status openAudioFile(const std::string& path, AudioSource& source) {
    SF_INFO info{};
    source.file.reset(sf_open(path.c_str(), SFM_READ, &info));
    // A null handle means sf_open failed, and sf_strerror(nullptr) then reports that last open
    // error.
    if (!source.file) return failure("cannot read input " + path + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 2)
        return failure("input " + path + " has " + std::to_string(info.channels) +
                       " channels; only mono and stereo are supported");
    if (info.samplerate <= 0) return failure("input " + path + " has no valid sample rate");
    source.channels = info.channels;
    source.sampleRate = info.samplerate;
    source.frames = info.frames;
    return {};
}

AudioSource memorySource(std::vector<float> mono, int sampleRate) {
    AudioSource source;
    source.channels = 1;
    source.sampleRate = sampleRate;
    source.frames = static_cast<int64_t>(mono.size());
    source.memory = std::move(mono);
    return source;
}

// A memory source copies min(remaining, frames) frames and advances memoryFrame. For example, 10
// mono samples read 4 at a time return 4, 4, 2, 0, and a return of 0 marks the end.
int64_t readFrames(AudioSource& source, float* interleaved, int64_t frames) {
    if (source.file) return sf_readf_float(source.file.get(), interleaved, frames);
    const size_t available = source.memory.size() / source.channels - source.memoryFrame;
    const size_t n = std::min<size_t>(available, static_cast<size_t>(frames));
    std::memcpy(interleaved, source.memory.data() + source.memoryFrame * source.channels,
                n * source.channels * sizeof(float));
    source.memoryFrame += n;
    return static_cast<int64_t>(n);
}

Status createWavSink(const std::string& path, int channels, int sampleRate, WavSink& sink) {
    if (Status s = sink.temp.create(path); !s) return s;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // libsndfile takes over the descriptor released from the temp file, and SF_TRUE makes it close
    // that descriptor itself.
    sink.file.reset(sf_open_fd(sink.temp.releaseDescriptor(), SFM_WRITE, &info, SF_TRUE));
    if (!sink.file) return failure("cannot write " + path + ": " + sf_strerror(nullptr));
    sink.channels = channels;
    return {};
}

Status writeFrames(WavSink& sink, const float* interleaved, int64_t frames) {
    if (sf_writef_float(sink.file.get(), interleaved, frames) != frames)
        return failure("cannot write " + sink.temp.target() + ": " + sf_strerror(sink.file.get()));
    return {};
}

Status finishWav(WavSink& sink) {
    // release() hands the handle to sf_close so the SndfilePtr does not close it a second time.
    // The temp file is committed only if the close succeeds.
    if (sf_close(sink.file.release()) != 0) return failure("cannot write " + sink.temp.target());
    return sink.temp.commit();
}

}  // namespace vexrender
