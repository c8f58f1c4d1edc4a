// vex-render end to end: files generated here go through the real executable
// and a plug-in module; the results are read back with libsndfile.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell_text.h"

namespace {

namespace fs = std::filesystem;

// Must match the fake plug-in's delay in samples.
constexpr int LATENCY = 31;
// Passed as text on the command line, so all 16 significant digits are given.
const std::string HALF_GAIN = "-6.020599913279624";  // 20 log10(0.5)

// Result of readAudio. frames() returns 0 instead of dividing by zero when channels is 0, which is
// what a failed read leaves.
struct Audio {
    int channels = 0;
    int rate = 0;
    int format = 0;
    std::vector<float> samples;  // interleaved
    sf_count_t frames() const { return channels ? static_cast<sf_count_t>(samples.size()) / channels : 0; }
};

// exitCode stays -1 when the child did not exit normally, for example when killed by a signal.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

using vextest::quoted;
using vextest::slurp;

// Channel c carries 0.5·sin(0.01·(c+1)·i), so each channel has its own frequency and a swap of
// channels would show. At frame 100, channel 0 is 0.5·sin(1) ≈ 0.42 and channel 1 is 0.5·sin(2) ≈
// 0.45.
Audio testSignal(int channels, int rate, sf_count_t frames) {
    Audio a{channels, rate, 0, {}};
    for (sf_count_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            a.samples.push_back(0.5f * static_cast<float>(std::sin(0.01 * (c + 1) * static_cast<double>(i))));
    return a;
}

// The ASSERT only returns from this helper, so a caller continues after a failed open.
void writeAudio(const fs::path& path, const Audio& a, int format) {
    SF_INFO info{};
    info.channels = a.channels;
    info.samplerate = a.rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, a.samples.data(), a.frames());
    sf_close(file);
}

// On an open failure this returns an empty Audio (0 channels, no samples), so later comparisons
// fail instead of crashing. format holds both the container and the sample type.
Audio readAudio(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Audio a;
    if (!file) return a;
    a.channels = info.channels;
    a.rate = info.samplerate;
    a.format = info.format;
    a.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, a.samples.data(), info.frames);
    sf_close(file);
    return a;
}

// Each test gets a fresh temporary directory, removed in TearDown. listing() shows exactly what
// the renderer left in it.
class Render : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "vex-render-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, through the writable buffer of the string.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name) const { return dir_ / name; }

    // Builds a shell command from the quoted executable and arguments. The plug-in goes first as
    // --plugin unless it is empty, which leaves the renderer its default. Output streams are
    // redirected into the test directory, then read back.
    RunResult run(std::vector<std::string> args, const std::string& plugin = FAKE_CLAP) const {
        std::string command = quoted(VEX_RENDER);
        if (!plugin.empty()) args.insert(args.begin(), {"--plugin", plugin});
        for (const std::string& a : args) command.append(" ").append(quoted(a));
        command.append(" >").append(quoted(file("stdout.txt"))).append(" 2>").append(quoted(file("stderr.txt")));
        const int status = std::system(command.c_str());
        RunResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(file("stdout.txt"));
        r.err = slurp(file("stderr.txt"));
        // Removed so that listing() sees only the files the renderer wrote.
        fs::remove(file("stdout.txt"));
        fs::remove(file("stderr.txt"));
        return r;
    }

    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
        return names;
    }

    fs::path dir_;
};

// Each case sets half gain in a different spelling: by name, by id, or in the --set= form with the
// name in other case. Each case uses a different rate, width, input format and block size. Neither
// 64 nor 1000 divides 3001 (46·64+57, 3·1000+1), so the last block is short.
TEST_F(Render, OutputKeepsLengthRateAndWidthWithTheLatencyCut) {
    struct Case {
        const char* label;
        int channels;
        int rate;
        int inputFormat;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"mono 24-bit at 44.1 kHz, name", 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24, {"--set", "Gain (dB)=" + HALF_GAIN}},
        {"stereo FLAC at 96 kHz, id, small blocks", 2, 96000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         {"--set", "0=" + HALF_GAIN, "--block", "64"}},
        {"stereo float at 22.05 kHz, odd blocks", 2, 22050, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         {"--set=gain (db)=" + HALF_GAIN, "--block=1000"}},
    };
    for (const Case& c : cases) {
        // The same two names are reused, and each case overwrites them.
        const fs::path in = file("in.audio"), out = file("out.wav");
        writeAudio(in, testSignal(c.channels, c.rate, 3001), c.inputFormat);
        // The expected samples come from the decoded input, because the 24-bit and 16-bit files
        // quantise the sine.
        const Audio source = readAudio(in);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {in.string(), out.string()});
        const RunResult r = run(args);
        ASSERT_EQ(r.exitCode, 0) << c.label << ": " << r.err;
        const Audio result = readAudio(out);
        // The full 3001 frames come out despite the 31-frame delay, so the cut delay is made up at
        // the end.
        EXPECT_EQ(result.frames(), 3001) << c.label;
        EXPECT_EQ(result.rate, c.rate) << c.label;
        EXPECT_EQ(result.channels, c.channels) << c.label;
        // Whatever the input format, the output is float WAV.
        EXPECT_EQ(result.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << c.label;
        ASSERT_EQ(result.samples.size(), source.samples.size()) << c.label;
        for (size_t i = 0; i < source.samples.size(); ++i)
            ASSERT_FLOAT_EQ(result.samples[i], 0.5f * source.samples[i]) << c.label << " sample " << i;
    }
}

// With --keep-latency the length stays at 500 frames, but result[31] = source[0] and the last 31
// input frames are pushed out. No gain is set, so the comparison is exact.
TEST_F(Render, KeepLatencyLeavesThePluginDelayInPlace) {
    const fs::path in = file("in.wav"), out = file("out.wav");
    writeAudio(in, testSignal(1, 48000, 500), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Audio source = readAudio(in);
    ASSERT_EQ(run({"--keep-latency", in.string(), out.string()}).exitCode, 0);
    const Audio result = readAudio(out);
    ASSERT_EQ(result.frames(), 500);
    for (size_t i = 0; i < 500; ++i)
        ASSERT_EQ(result.samples[i], i < LATENCY ? 0.0f : source.samples[i - LATENCY]) << i;
}

TEST_F(Render, SavedStateReproducesTheSettings) {
    const fs::path in = file("in.wav"), first = file("first.wav"), second = file("second.wav"), state = file("s.txt");
    writeAudio(in, testSignal(2, 48000, 400), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The first run sets half gain and saves the plug-in state. The second run sets nothing and
    // loads that state.
    ASSERT_EQ(run({"--set", "0=" + HALF_GAIN, "--save-state", state.string(), in.string(), first.string()}).exitCode, 0);
    ASSERT_EQ(run({"--state", state.string(), in.string(), second.string()}).exitCode, 0);
    EXPECT_EQ(readAudio(first).samples, readAudio(second).samples);
    // This shows that the reproduced output is not simply the input passed through.
    EXPECT_NE(readAudio(first).samples, readAudio(in).samples);
}

// With no input or output file, the table is printed and nothing is written. The value column uses
// the plug-in's own texts ("Dirty", "7.5", "0.0").
TEST_F(Render, ListParamsShowsRangesDefaultsAndCurrentTexts) {
    const RunResult r = run({"--list-params", "--set", "Mode=Dirty", "--set", "2=7.5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "id\tname\tmin\tmax\tdefault\tvalue\n"
              "0\tGain (dB)\t-24\t24\t0\t0.0\n"
              "1\tMode\t0\t1\t0\tDirty\n"
              "2\tTone\t0\t10\t5\t7.5\n");
    EXPECT_EQ(listing(), std::set<std::string>{});
}

// Only an output path is given, so the renderer produces the demo riff.
TEST_F(Render, WithoutInputRendersTheDemoRiff) {
    const fs::path out = file("demo.wav");
    ASSERT_EQ(run({out.string()}).exitCode, 0);
    const Audio demo = readAudio(out);
    EXPECT_EQ(demo.rate, 48000);
    EXPECT_EQ(demo.channels, 1);
    // A tolerance of one second around ten.
    EXPECT_NEAR(static_cast<double>(demo.frames()) / 48000.0, 10.0, 1.0);
    float peak = 0.0f;
    for (float s : demo.samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(20.0 * std::log10(peak), -12.0, 0.1);
}

// Each bad run must exit non-zero, write exactly one line to stderr naming the cause, and leave
// the directory as it was. The same text file serves as unreadable audio, as a non-library plug-in
// and as rejected state.
TEST_F(Render, BadInputFailsWithOneLineAndLeavesNoFile) {
    const fs::path in = file("in.wav"), out = file("out.wav"), text = file("text.wav"), wide = file("wide.wav");
    writeAudio(in, testSignal(1, 48000, 300), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(wide, testSignal(3, 48000, 300), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::ofstream(text) << "not audio";
    const Audio original = readAudio(in);
    const std::set<std::string> before = listing();
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string plugin;
        const char* messagePart;
    };
    const Case cases[] = {
        {"missing input", {file("none.wav").string(), out.string()}, FAKE_CLAP, "none.wav"},
        {"unreadable input", {text.string(), out.string()}, FAKE_CLAP, "text.wav"},
        {"three channels", {wide.string(), out.string()}, FAKE_CLAP, "3 channels"},
        {"unknown name", {"--set", "Volume=3", in.string(), out.string()}, FAKE_CLAP, "Volume"},
        {"unknown id", {"--set", "99=3", in.string(), out.string()}, FAKE_CLAP, "99"},
        {"unparsable value", {"--set", "Tone=loud", in.string(), out.string()}, FAKE_CLAP, "loud"},
        {"output is the input", {in.string(), in.string()}, FAKE_CLAP, "input"},
        {"output is the input by another name", {in.string(), (dir_ / "." / "in.wav").string()}, FAKE_CLAP, "input"},
        {"unwritable output", {in.string(), file("no/such/dir/out.wav").string()}, FAKE_CLAP, "out.wav"},
        {"plug-in missing", {in.string(), out.string()}, file("none.clap").string(), "none.clap"},
        {"plug-in not a library", {in.string(), out.string()}, text.string(), "text.wav"},
        {"module without entry", {in.string(), out.string()}, NO_ENTRY_MODULE, "clap_entry"},
        {"missing state", {"--state", file("none.txt").string(), in.string(), out.string()}, FAKE_CLAP, "none.txt"},
        {"rejected state", {"--state", text.string(), in.string(), out.string()}, FAKE_CLAP, "text.wav"},
        {"unwritable state file", {"--save-state", file("no/dir/s.txt").string(), in.string(), out.string()}, FAKE_CLAP,
         "s.txt"},
        {"bad block size", {"--block", "0", in.string(), out.string()}, FAKE_CLAP, "block"},
        {"no output", {}, FAKE_CLAP, "output"},
        {"unknown option", {"--louder", in.string(), out.string()}, FAKE_CLAP, "--louder"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args, c.plugin);
        EXPECT_NE(r.exitCode, 0) << c.label;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(listing(), before) << c.label;
    }
    // The input is unchanged, even in the cases that named it as the output.
    EXPECT_EQ(readAudio(in).samples, original.samples);
}

#ifdef VEX50_CLAP
// One run lists parameters and also renders, with settings given by name, by text value and by id.
// The 32 lines are the header plus one line per parameter.
TEST_F(Render, RealPluginRendersAndConvertsItsOwnTexts) {
    const fs::path in = file("in.wav"), out = file("out.wav");
    writeAudio(in, testSignal(2, 44100, 4410), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const RunResult r = run({"--set", "Treble=7", "--set", "Tube V101=12AT7 / ECC81", "--set", "21=4", "--list-params",
                             in.string(), out.string()},
                            VEX50_CLAP);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The header line plus 31 parameter lines.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 32);
    EXPECT_NE(r.out.find("\tTube V101\t0\t4\t3\t12AT7 / ECC81\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tTube V102\t0\t4\t3\t12AY7\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tTreble\t0\t10\t8\t7.0\n"), std::string::npos) << r.out;
    const Audio result = readAudio(out);
    EXPECT_EQ(result.frames(), 4410);
    EXPECT_EQ(result.rate, 44100);
    EXPECT_EQ(result.channels, 2);
    double energy = 0.0;
    for (float s : result.samples) {
        ASSERT_TRUE(std::isfinite(s));
        energy += s * s;
    }
    // A positive, finite energy shows that the real plug-in produced sound, without fixing its
    // exact output.
    EXPECT_GT(energy, 0.0);
}

// A value the plug-in cannot read stops the renderer before it writes
// anything; a number followed by a unit still reads.
TEST_F(Render, RealPluginRefusesAValueItCannotRead) {
    // Exit code 1, a one-line "cannot read" message, and no file is written, even though an output
    // path was given.
    const fs::path out = file("out.wav");
    for (const char* setting : {"Treble=abc", "Treble=", "Channel=Preamp"}) {
        const RunResult r = run({"--set", setting, out.string()}, VEX50_CLAP);
        EXPECT_EQ(r.exitCode, 1) << setting;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << setting << ": " << r.err;
        EXPECT_NE(r.err.find("cannot read"), std::string::npos) << setting << ": " << r.err;
        EXPECT_EQ(listing(), std::set<std::string>{}) << setting;
    }
    // Leading numbers followed by other text read as 6.5 and -3.
    const RunResult r = run({"--set", "Treble=6.5 of 10", "--set", "Output level (dB)=-3 dB", "--list-params"}, VEX50_CLAP);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\tTreble\t0\t10\t8\t6.5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tOutput level (dB)\t-36\t24\t0\t-3.0 dB\n"), std::string::npos) << r.out;
}

// An empty plug-in adds no --plugin, and the list then shows the real plug-in's parameters.
TEST_F(Render, RealPluginIsTheDefault) {
    const RunResult r = run({"--list-params"}, "");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\tInstrument level (mV peak)\t1\t5000\t100\t100 mV"), std::string::npos) << r.out;
}
// Presets through the renderer: the bank and the player's folder (here a
// fresh one) as the plug-in's discovery lists them; a preset loaded by name
// or by file before the --set options; a broken file refused before
// anything is written; and a saved tone that loads back to the same values.
class RenderPresets : public Render {
protected:
    // XDG_DATA_HOME is set in this process, and renderer children started through system inherit
    // it. The plug-in's user preset folder then lies inside the temporary directory, at
    // data/vex50/presets.
    void SetUp() override {
        Render::SetUp();
        ::setenv("XDG_DATA_HOME", file("data").c_str(), 1);
        fs::create_directories(folder());
    }
    fs::path folder() const { return file("data") / "vex50" / "presets"; }
    void write(const fs::path& path, const std::string& text) const { std::ofstream(path) << text; }
    // The value text --list-params shows for a parameter.
    static std::string shown(const std::string& list, const std::string& name) {
        // Finds the line whose name column is exactly the name and returns the text after that
        // line's last tab. "5\tTreble\t0\t10\t8\t7.0\n" gives "7.0". A missing name gives an empty
        // string.
        const size_t at = list.find("\t" + name + "\t");
        if (at == std::string::npos) return {};
        const size_t end = list.find('\n', at);
        return list.substr(list.rfind('\t', end) + 1, end - list.rfind('\t', end) - 1);
    }
};

// The header must come first. Subtracting 2 from the line count removes the header and the
// player's own preset, leaving at least 16 bank entries.
TEST_F(RenderPresets, ListShowsTheBankThenThePlayersFiles) {
    write(folder() / "mine.vexpreset", "preset-name=Mine\ncategory=Rehearsal\nTreble=2\n");
    const RunResult r = run({"--list-presets"}, VEX50_CLAP);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("name\tcategory\torigin\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nGlassy clean\tclean\tfactory\n"), std::string::npos) << r.out;
    EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n') - 2, 16) << "a bank of at least 16";
    // The category is shown in lower case, and the origin column holds the file's full path.
    const std::string own = "\nMine\trehearsal\t" + (folder() / "mine.vexpreset").string() + "\n";
    ASSERT_NE(r.out.find(own), std::string::npos) << r.out;
    EXPECT_GT(r.out.find(own), r.out.rfind("\tfactory\n")) << "the player's after the factory's";
}

// The last case shows that --set overrides a preset value whichever comes first, since the preset
// is applied before the settings.
TEST_F(RenderPresets, LoadsByNameAndByFileBeforeTheSettings) {
    write(file("dark.vexpreset"), "preset-name=Dark\ncategory=Clean\nTreble=2.5\nChannel=Preamp 2\n");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string treble, channel;
    } cases[] = {
        {"factory preset by name", {"--preset", "Glassy clean"}, "9.0", "Preamp 2"},
        {"file", {"--preset", file("dark.vexpreset").string()}, "2.5", "Preamp 2"},
        {"file, then --set", {"--preset", file("dark.vexpreset").string(), "--set", "Treble=4"}, "4.0", "Preamp 2"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--list-params");
        const RunResult r = run(args, VEX50_CLAP);
        ASSERT_EQ(r.exitCode, 0) << c.label << ": " << r.err;
        EXPECT_EQ(shown(r.out, "Treble"), c.treble) << c.label;
        EXPECT_EQ(shown(r.out, "Channel"), c.channel) << c.label;
    }
}

// A value that cannot be read inside the file and a name that matches no preset are both refused.
// Each gives one stderr line mentioning "preset", and no file is written.
TEST_F(RenderPresets, BrokenOrUnknownPresetIsRefusedWithOneLine) {
    write(file("broken.vexpreset"), "preset-name=Broken\nTreble=loud\n");
    const fs::path out = file("out.wav");
    for (const std::string& preset : {file("broken.vexpreset").string(), std::string("No such tone")}) {
        const auto before = listing();
        const RunResult r = run({"--preset", preset, out.string()}, VEX50_CLAP);
        EXPECT_NE(r.exitCode, 0) << preset;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << preset << ": " << r.err;
        EXPECT_NE(r.err.find("preset"), std::string::npos) << r.err;
        EXPECT_EQ(listing(), before) << preset;
    }
}

// The tone saved after a render loads back to every value it had.
TEST_F(RenderPresets, SavedPresetLoadsBackTheSameTone) {
    // A factory preset adjusted by settings, including a value with two decimals and a valve given
    // by text.
    const std::vector<std::string> tone = {"--preset", "Singing lead", "--set", "Treble=3.37", "--set", "Tube V102=12AT7 / ECC81",
                                           "--set", "Output level (dB)=-4.25"};
    std::vector<std::string> save = tone;
    save.insert(save.end(), {"--save-preset", file("kept.vexpreset").string(), file("out.wav").string()});
    const RunResult saved = run(save, VEX50_CLAP);
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    std::vector<std::string> list = tone;
    list.push_back("--list-params");
    const RunResult original = run(list, VEX50_CLAP);
    // Loading the saved preset must list exactly what the settings listed.
    const RunResult loaded = run({"--preset", file("kept.vexpreset").string(), "--list-params"}, VEX50_CLAP);
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(loaded.out, original.out);
    // Saved again from the loaded preset, every value is the same to the
    // last digit.
    const RunResult again = run({"--preset", file("kept.vexpreset").string(), "--save-preset", file("kept2.vexpreset").string()}, VEX50_CLAP);
    // This run has no output file, so only the second preset is written.
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const std::string first = slurp(file("kept.vexpreset")), second = slurp(file("kept2.vexpreset"));
    // The name written is taken from the file name, "kept", not from the factory preset.
    EXPECT_EQ(first.rfind("preset-name=kept\n", 0), 0u) << first;
    EXPECT_NE(first.find("\nTreble=3.37\n"), std::string::npos) << first;
    // After the first line, which holds the name, the two files are identical.
    EXPECT_EQ(first.substr(first.find('\n')), second.substr(second.find('\n')));
}
#endif

}  // namespace
