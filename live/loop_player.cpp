/*
 * Loads an audio file into memory as a planar Loop and plays it back in a cycle. loadLoop reads
 * every frame interleaved, resamples with libsamplerate when the file's rate differs from the
 * requested one, then spread copies the samples into one vector per requested channel and resets
 * the play position. playLoop, on the audio thread, copies from that position onward and wraps at
 * the end. loadLoop must finish before playLoop touches the same Loop. loadLoop refuses empty
 * audio, so playLoop never sees a zero length.
 */
#include "live/loop_player.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

#include "tools/audio_io.h"

namespace vexlive {

using vexhost::failure;
using vexhost::Status;

namespace {

// The output buffer is ceil(frames × ratio) plus 16 frames of slack. For example, 48000 frames at
// 44100→48000 (ratio ≈1.0884) allocate 52245+16 frames.
Status resample(std::vector<float>& interleaved, int channels, double ratio) {
    const long frames = long(interleaved.size() / size_t(channels));
    std::vector<float> out((size_t(std::ceil(double(frames) * ratio)) + 16) * size_t(channels));
    SRC_DATA data{};
    data.data_in = interleaved.data();
    data.data_out = out.data();
    data.input_frames = frames;
    data.output_frames = long(out.size() / size_t(channels));
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, channels); error != 0)
        return failure(std::string("cannot resample: ") + src_strerror(error));
    // src_simple may produce fewer frames than the buffer holds, so the result is cut to the
    // frames actually generated.
    out.resize(size_t(data.output_frames_gen) * size_t(channels));
    interleaved.swap(out);
    return {};
}

// Each loop channel gets the file's frame count. Mixing down happens only for a mono loop fed by a
// file with two or more channels, and it averages the first two channels only. Otherwise loop
// channel c takes file channel c, clamped to the file's last channel, so a mono file feeds every
// input.
void spread(const std::vector<float>& interleaved, int fileChannels, Loop& loop) {
    const size_t frames = interleaved.size() / size_t(fileChannels);
    for (auto& channel : loop.channels) channel.assign(frames, 0.0f);
    const bool mixDown = loop.channels.size() == 1 && fileChannels > 1;
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < loop.channels.size(); ++c) {
            const float* frame = &interleaved[i * size_t(fileChannels)];
            // For example, a stereo frame (0.4, 0.2) into a mono loop gives 0.3.
            loop.channels[c][i] = mixDown ? 0.5f * (frame[0] + frame[1]) : frame[std::min<size_t>(c, fileChannels - 1)];
        }
}

}  // namespace

Status loadLoop(const std::string& path, double rate, int channels, Loop& loop) {
    vexrender::AudioSource source;
    if (Status s = vexrender::openAudioFile(path, source); !s) return s;
    if (source.frames <= 0) return failure("input " + path + " holds no audio");
    std::vector<float> interleaved(size_t(source.frames) * size_t(source.channels));
    const int64_t got = vexrender::readFrames(source, interleaved.data(), source.frames);
    // readFrames may return fewer frames than asked, or a negative count. Clamping at zero keeps
    // the resize valid, and the emptiness check below catches the rest.
    interleaved.resize(size_t(std::max<int64_t>(got, 0)) * size_t(source.channels));
    if (double(source.sampleRate) != rate)
        if (Status s = resample(interleaved, source.channels, rate / source.sampleRate); !s) return s;
    // This is checked after resampling, so a failed or empty read also ends here rather than
    // reaching spread with no frames.
    if (interleaved.empty()) return failure("input " + path + " holds no audio");
    loop.channels.assign(size_t(channels), {});
    spread(interleaved, source.channels, loop);
    loop.position = 0;
    return {};
}

// The loop copies up to the loop's end, then wraps the position with a modulo. With length 100,
// position 95 and 10 frames, it copies 5 frames, the position becomes 0, it copies 5 more and ends
// at 5. out must hold one buffer per loop channel.
void playLoop(Loop& loop, float* const* out, uint32_t frames) {
    const size_t length = loop.channels.front().size();
    uint32_t done = 0;
    while (done < frames) {
        const size_t n = std::min<size_t>(frames - done, length - loop.position);
        for (size_t c = 0; c < loop.channels.size(); ++c)
            std::copy_n(loop.channels[c].data() + loop.position, n, out[c] + done);
        done += uint32_t(n);
        loop.position = (loop.position + n) % length;
    }
}

}  // namespace vexlive
