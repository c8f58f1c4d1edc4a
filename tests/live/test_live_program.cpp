// vex-live as a player starts it, against the test program's own dummy JACK
// server: its ports and connections, the latency JACK reports, the level of
// what it plays against vex-render of the same file, its settings file, the
// foot controller's map and the end of a server.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sndfile.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include "host/preset_crawl.h"
#include "tests/live/jack_server.h"
#include "tests/live/live_fixture.h"
#include "tests/live/live_run.h"
#include "tests/live/probe_client.h"
#include "tests/support/shell_text.h"

namespace livetest {
namespace {

const std::string READY = "vex-live: playing at";

std::set<std::string> portsOf(jack_client_t* client, const char* pattern) {
    std::set<std::string> names;
    if (const char** ports = jack_get_ports(client, pattern, nullptr, 0)) {
        for (size_t i = 0; ports[i]; ++i) names.insert(ports[i]);
        jack_free(ports);
    }
    return names;
}

std::set<std::string> connectionsOf(jack_client_t* client, const std::string& port) {
    std::set<std::string> names;
    if (const char** others = jack_port_get_all_connections(client, jack_port_by_name(client, port.c_str()))) {
        for (size_t i = 0; others[i]; ++i) names.insert(others[i]);
        jack_free(others);
    }
    return names;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// vex-render of the loop played three times: its last pass is what the
// loop sounds like once the amp has settled into it, as live.
std::vector<float> renderedLastPass(const fs::path& dir) {
    std::vector<float> loop = readMono(loopFile()), thrice;
    for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), loop.begin(), loop.end());
    const fs::path in = dir / "thrice.wav", out = dir / "rendered.wav";
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = RATE;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(in.c_str(), SFM_WRITE, &info);
    sf_writef_float(file, thrice.data(), sf_count_t(thrice.size()));
    sf_close(file);
    const std::string command = vextest::quoted(VEX_RENDER) + " -q --plugin " + vextest::quoted(VEX50_CLAP) + " " +
                                vextest::quoted(in.string()) + " " + vextest::quoted(out.string());
    if (std::system(command.c_str()) != 0) return {};
    std::vector<float> rendered = readMono(out.string());
    if (rendered.size() != thrice.size()) return {};
    return std::vector<float>(rendered.end() - LOOP_FRAMES, rendered.end());
}

// One whole pass of the loop (passFrames long at the server's rate) after
// one and a half, from now: the amp has settled into the loop (from its
// activation), so the pass is a rotation of the settled pass and its RMS is
// the rendered pass's RMS. The wait only guards against a hang: under
// ThreadSanitizer, at a short period, vex-live plays far slower than the
// server's clock and the pass takes minutes.
double settledPassDb(Probe& probe, size_t passFrames = LOOP_FRAMES) {
    probe.record(passFrames * 3 / 2, passFrames);
    if (!probe.waitRecorded(900)) return -300.0;
    return rmsDb(probe.recorded().data(), passFrames);
}

jack_latency_range_t outputLatency(jack_client_t* client) {
    jack_latency_range_t range{};
    jack_port_get_latency_range(jack_port_by_name(client, "vex50:out_1"), JackCaptureLatency, &range);
    return range;
}

// Waits until vex-live's sound reaches the probe. A new connection joins
// the graph at a cycle of the server's choosing, and only from then does
// JACK list it: a client that reactivates before then (as vex-live does
// when the server's figures change) cannot know to make it again. Short
// takes until one carries sound, as the riff has its rests.
bool soundArrives(Probe& probe) {
    constexpr size_t TAKE = RATE / 10;
    for (int take = 0; take < 100; ++take) {
        probe.record(0, TAKE);
        if (!probe.waitRecorded(60)) return false;
        if (rmsDb(probe.recorded().data(), TAKE) > -60.0) return true;
    }
    return false;
}

// What vex-live leaves after it followed the server to new figures ("48000
// Hz, 256 frames a period"): its line saying so with the plug-in's latency,
// the probe still connected to its first output, the amp sounding (as
// rendered, at renderDb over a pass of passFrames, when given: a settled
// pass takes 25 s of the server's time) and JACK reporting the plug-in's
// latency there.
void expectFollowed(LiveRun& live, Probe& probe, const std::string& figures, std::optional<double> renderDb,
                    size_t passFrames = LOOP_FRAMES) {
    const std::string now = "vex-live: now at " + figures;
    std::string line;
    ASSERT_TRUE(live.waitForLine(now, &line)) << live.output() << live.errors();
    EXPECT_EQ(line, now + ", latency 31 samples");
    if (renderDb)
        EXPECT_NEAR(settledPassDb(probe, passFrames), *renderDb, 0.5) << figures;
    else
        EXPECT_TRUE(soundArrives(probe)) << figures;
    // Listed after the sound came through it: a connection made again joins
    // the graph JACK lists at a cycle of the server's choosing.
    EXPECT_EQ(connectionsOf(probe.client(), "vex50:out_1"), std::set<std::string>{probe.captureName()}) << figures;
    const jack_latency_range_t range = outputLatency(probe.client());
    EXPECT_EQ(range.min, 31u) << figures;
    EXPECT_EQ(range.max, 31u) << figures;
}

// Stops vex-live as a player would (it must end well); its report.
std::string stopForReport(LiveRun& live, const fs::path& reportPath) {
    live.signal(SIGTERM);
    EXPECT_EQ(live.wait(), 0) << live.errors();
    std::ifstream report(reportPath);
    std::string json;
    std::getline(report, json);
    return json;
}

using LiveProgram = LiveTest;

TEST_F(LiveProgram, PortsLatencyAndLevelOfALoopedFile) {
    REQUIRE_JACK();
    LiveRun live({"--no-gui", "--play", loopFile(), "--report", (dir / "r.json").string()}, dir.string());
    ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
    Probe probe(sharedServer().name());
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(portsOf(probe.client(), "^vex50:"),
              (std::set<std::string>{"vex50:in_1", "vex50:midi_in", "vex50:out_1", "vex50:out_2"}));
    for (const char* port : {"vex50:in_1", "vex50:out_1", "vex50:out_2", "vex50:midi_in"})
        EXPECT_TRUE(connectionsOf(probe.client(), port).empty()) << port << " is connected without --connect";

    ASSERT_EQ(jack_connect(probe.client(), "vex50:out_1", probe.captureName().c_str()), 0);
    const double liveDb = settledPassDb(probe);
    const std::vector<float> rendered = renderedLastPass(dir);
    ASSERT_EQ(rendered.size(), LOOP_FRAMES);
    const double renderDb = rmsDb(rendered.data(), LOOP_FRAMES);
    EXPECT_GT(renderDb, -60.0);
    EXPECT_NEAR(liveDb, renderDb, 0.5);

    const jack_latency_range_t range = outputLatency(probe.client());
    EXPECT_EQ(range.min, 31u);
    EXPECT_EQ(range.max, 31u);

    const std::string json = stopForReport(live, dir / "r.json");
    ASSERT_FALSE(json.empty());
    EXPECT_NE(json.find("\"latency\":{\"plugin\":31,\"jack_output\":[31,31]}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"p99.9\":"), std::string::npos) << json;
    EXPECT_NE(live.output().find(json), std::string::npos) << "the report is also printed on exit";
}

// The server's period grows and shrinks under a playing loop: vex-live
// reactivates the plug-in at each new size (its client deactivated around
// it, its connections made again) and says so; the amp then sounds as
// vex-render plays it and JACK still reports the plug-in's latency.
TEST_F(LiveProgram, FollowsThePeriodSizeOfTheServer) {
    REQUIRE_JACK();
    LiveRun live({"--no-gui", "--play", loopFile(), "--report", (dir / "r.json").string()}, dir.string());
    ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
    Probe probe(sharedServer().name());
    ASSERT_TRUE(probe.ok());
    ASSERT_EQ(jack_connect(probe.client(), "vex50:out_1", probe.captureName().c_str()), 0);
    const std::vector<float> rendered = renderedLastPass(dir);
    ASSERT_EQ(rendered.size(), LOOP_FRAMES);
    const double renderDb = rmsDb(rendered.data(), LOOP_FRAMES);
    ASSERT_TRUE(soundArrives(probe));

    for (const jack_nframes_t frames : {1024u, 64u, 256u}) {
        ASSERT_EQ(jack_set_buffer_size(probe.client(), frames), 0) << frames;
        const bool last = frames == 256u;
        ASSERT_NO_FATAL_FAILURE(expectFollowed(live, probe, "48000 Hz, " + std::to_string(frames) + " frames a period",
                                               last ? std::optional<double>(renderDb) : std::nullopt));
    }

    const std::string json = stopForReport(live, dir / "r.json");
    EXPECT_NE(json.find("\"period_frames\":256,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"latency\":{\"plugin\":31,\"jack_output\":[31,31]}"), std::string::npos) << json;
}

// The server's sample rate changes under a playing loop (its driver
// replaced by one at 44.1 kHz, as a master switch does): vex-live
// reactivates the plug-in at the new rate with the loop resampled to it,
// keeps its connections, and the amp sounds as before.
TEST_F(LiveProgram, FollowsTheSampleRateOfTheServer) {
#ifndef JACK_RATE_SERVER
    GTEST_SKIP() << "built without JACK's server library (libjackserver)";
#else
    REQUIRE_JACK();
    const std::string name = uniqueServerName("rate");
    LiveRun server({name, "48000", "44100"}, dir.string(), {}, JACK_RATE_SERVER);
    ASSERT_TRUE(server.waitForLine("ready")) << server.errors();
    LiveRun live({"--no-gui", "--play", loopFile(), "--report", (dir / "r.json").string()}, dir.string(), name);
    ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
    const std::vector<float> rendered = renderedLastPass(dir);
    ASSERT_EQ(rendered.size(), LOOP_FRAMES);
    {  // the probe leaves before its server stops
        Probe probe(name);
        ASSERT_TRUE(probe.ok());
        ASSERT_EQ(jack_connect(probe.client(), "vex50:out_1", probe.captureName().c_str()), 0);
        ASSERT_TRUE(soundArrives(probe));
        server.signal(SIGUSR1);
        ASSERT_TRUE(server.waitForLine("rate 44100")) << server.output() << server.errors();
        ASSERT_NO_FATAL_FAILURE(expectFollowed(live, probe, "44100 Hz, 256 frames a period",
                                               rmsDb(rendered.data(), LOOP_FRAMES), LOOP_FRAMES * 44100 / RATE))
            << server.errors();
    }

    const std::string json = stopForReport(live, dir / "r.json");
    EXPECT_EQ(json.rfind("{\"sample_rate\":44100,", 0), 0u) << json;
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.errors();
#endif
}

TEST_F(LiveProgram, ConnectsThePhysicalPortsWhenAsked) {
    REQUIRE_JACK();
    LiveRun live({"--no-gui", "--stereo-in", "--connect"}, dir.string());
    ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
    Probe probe(sharedServer().name());
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(connectionsOf(probe.client(), "vex50:in_1"), std::set<std::string>{"system:capture_1"});
    EXPECT_EQ(connectionsOf(probe.client(), "vex50:in_2"), std::set<std::string>{"system:capture_2"});
    EXPECT_EQ(connectionsOf(probe.client(), "vex50:out_1"), std::set<std::string>{"system:playback_1"});
    EXPECT_EQ(connectionsOf(probe.client(), "vex50:out_2"), std::set<std::string>{"system:playback_2"});
    EXPECT_TRUE(connectionsOf(probe.client(), "vex50:midi_in").empty());
    live.signal(SIGINT);
    EXPECT_EQ(live.wait(), 0) << live.errors();
}

// A setting survives a restart: the second run's --set adds to what the
// first run left in the settings file, and the file is the only one left.
TEST_F(LiveProgram, SettingsAreSavedOnASignalAndRestoredAtStart) {
    REQUIRE_JACK();
    {
        LiveRun live({"--no-gui", "--set", "Treble=3"}, dir.string());
        ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
        live.signal(SIGTERM);
        ASSERT_EQ(live.wait(), 0) << live.errors();
    }
    {
        LiveRun live({"--no-gui", "--set", "Bass=2"}, dir.string());
        ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
        live.signal(SIGINT);
        ASSERT_EQ(live.wait(), 0) << live.errors();
    }
    std::vector<double> want = defaultValues();
    ASSERT_FALSE(want.empty());
    want[TREBLE] = 3;
    want[BASS] = 2;
    EXPECT_EQ(stateValues(statePath().string()), want);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "vex50")) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"live.state"});
}

TEST_F(LiveProgram, ABrokenSettingsFileFallsBackToTheDefaults) {
    REQUIRE_JACK();
    const fs::path state = dir / "mine.state";
    writeFile(state, "2=7\nthis is not a state\n");
    LiveRun live({"--no-gui", "--state", state.string()}, dir.string());
    ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
    live.signal(SIGTERM);
    ASSERT_EQ(live.wait(), 0) << live.errors();
    const std::string errors = live.errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(state.string() + " is not a saved state"), std::string::npos) << errors;
    EXPECT_EQ(stateValues(state.string()), defaultValues());
    EXPECT_EQ(vextest::slurp(state.string() + ".broken"), "2=7\nthis is not a state\n");
}

// Controllers of the user's map move their parameters over the mapped
// range, on any MIDI channel; an unmapped controller moves nothing.
TEST_F(LiveProgram, TheMidiMapMovesParameters) {
    REQUIRE_JACK();
    writeFile(dir / "vex50" / "midi.map",
              "# pedals\nCC7=Master Volume 2..6\n\nCC64=Mid Boost (S105)\ncc20 = treble\n");
    LiveRun live({"--no-gui", "--verbose"}, dir.string());
    ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
    Probe probe(sharedServer().name());
    ASSERT_TRUE(probe.ok());
    ASSERT_EQ(jack_connect(probe.client(), probe.midiName().c_str(), "vex50:midi_in"), 0);
    // A new connection takes effect at a cycle of the server's choosing:
    // messages sent before it are lost. The values are absolute, so the
    // same messages go out again until the first is heard.
    std::string line;
    bool heard = false;
    for (int attempt = 0; attempt < 30 && !heard; ++attempt) {
        probe.send({{0xB0, 7, 127}, {0xB0, 64, 10}, {0xB3, 20, 0}, {0xB0, 1, 90}});
        ASSERT_TRUE(probe.waitSent(30));
        heard = live.waitForLine("(CC7)", &line, 2);
    }
    ASSERT_TRUE(heard) << live.output();
    EXPECT_EQ(line.rfind("Master Volume = ", 0), 0u) << line;
    ASSERT_TRUE(live.waitForLine("(CC64)")) << live.output();
    live.signal(SIGTERM);
    ASSERT_EQ(live.wait(), 0) << live.errors();
    std::vector<double> want = defaultValues();
    ASSERT_FALSE(want.empty());
    want[MASTER] = 6;
    want[MID_BOOST] = 0;
    want[TREBLE] = 0;
    EXPECT_EQ(stateValues(statePath().string()), want);
}

// Program Change n loads the n-th preset of the bank as the plug-in's own
// discovery lists it (factory presets first), on any MIDI channel.
TEST_F(LiveProgram, AProgramChangeLoadsThatEntryOfTheBank) {
    REQUIRE_JACK();
    const std::vector<vexhost::CrawledPreset> bank = bankPresets();
    ASSERT_GT(bank.size(), 5u);
    ASSERT_TRUE(bank[5].hasLoadKey) << "entry 5 is a factory preset";
    LiveRun live({"--no-gui"}, dir.string());
    ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
    Probe probe(sharedServer().name());
    ASSERT_TRUE(probe.ok());
    ASSERT_EQ(jack_connect(probe.client(), probe.midiName().c_str(), "vex50:midi_in"), 0);
    // As with the controllers: sent again until heard (the same entry loads
    // again, which changes nothing).
    bool heard = false;
    for (int attempt = 0; attempt < 30 && !heard; ++attempt) {
        probe.send({{0xC2, 5, 0}}, {true});
        ASSERT_TRUE(probe.waitSent(30));
        heard = live.waitForLine("vex-live: program 5: " + bank[5].name, nullptr, 2);
    }
    ASSERT_TRUE(heard) << live.output() << live.errors();
    live.signal(SIGTERM);
    ASSERT_EQ(live.wait(), 0) << live.errors();
    const std::vector<double> want = valuesWithPreset(bank[5]);
    ASSERT_FALSE(want.empty());
    EXPECT_NE(want, defaultValues());
    EXPECT_EQ(stateValues(statePath().string()), want);
}

// --preset by a name the bank lists (factory or the player's folder) or by
// a file's path loads over the saved state: the tone is the preset's, the
// player's instrument level stays.
TEST_F(LiveProgram, APresetByNameOrFileLoadsOverTheSavedState) {
    REQUIRE_JACK();
    const std::string text = "preset-name=Taped\nChannel=Preamp 2\nPreamp 2 Volume=3.25\nTreble=2\n";
    writeFile(dir / "data" / "vex50" / "presets" / "Taped.vexpreset", text);
    writeFile(dir / "loose.vexpreset", text);
    const std::vector<vexhost::CrawledPreset> bank = bankPresets();
    ASSERT_GT(bank.size(), 2u);
    ASSERT_EQ(bank.back().name, "Taped");
    vexhost::CrawledPreset loose = bank.back();
    loose.location = (dir / "loose.vexpreset").string();
    const std::vector<std::pair<std::string, vexhost::CrawledPreset>> cases = {
        {bank[2].name, bank[2]}, {"Taped", bank.back()}, {loose.location, loose}};
    for (const auto& [argument, preset] : cases) {
        fs::remove_all(dir / "vex50");
        {
            LiveRun live({"--no-gui", "--set", "Instrument level (mV peak)=321"}, dir.string());
            ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
            live.signal(SIGTERM);
            ASSERT_EQ(live.wait(), 0) << live.errors();
        }
        const fs::path saved = dir / "saved.state";
        fs::copy_file(statePath(), saved, fs::copy_options::overwrite_existing);
        LiveRun live({"--no-gui", "--preset", argument}, dir.string());
        ASSERT_TRUE(live.waitForLine(READY)) << argument << ": " << live.errors();
        live.signal(SIGTERM);
        ASSERT_EQ(live.wait(), 0) << live.errors();
        const std::vector<double> want = valuesWithPreset(preset, saved.string());
        ASSERT_FALSE(want.empty()) << argument;
        EXPECT_NE(want, stateValues(saved.string())) << argument << " changes the tone";
        EXPECT_EQ(stateValues(statePath().string()), want) << argument;
    }
}

TEST_F(LiveProgram, AnUnknownPresetFailsInOneLine) {
    LiveRun live({"--no-gui", "--preset", "No such tone"}, dir.string());
    EXPECT_NE(live.wait(), 0);
    EXPECT_EQ(live.errors(), "vex-live: no preset or preset file \"No such tone\"\n");
    EXPECT_FALSE(fs::exists(statePath())) << "nothing is saved";
}

TEST_F(LiveProgram, PrintsTheMidiMapInForce) {
    {
        LiveRun live({"--print-midi-map"}, dir.string());
        ASSERT_EQ(live.wait(), 0) << live.errors();
        EXPECT_NE(live.output().find("# built-in map\n"), std::string::npos) << live.output();
        EXPECT_NE(live.output().find("CC7=Master Volume 0..10\n"), std::string::npos) << live.output();
        EXPECT_NE(live.output().find("CC64=Mid Boost (S105) 0..1\n"), std::string::npos) << live.output();
    }
    writeFile(dir / "vex50" / "midi.map", "CC7=Master Volume\nCC8=Gain Knob\n");
    LiveRun live({"--print-midi-map"}, dir.string());
    ASSERT_EQ(live.wait(), 0) << live.errors();
    EXPECT_EQ(live.errors(), "vex-live: " + (dir / "vex50" / "midi.map").string() +
                                 ": line 2: unknown parameter \"Gain Knob\"; using the built-in map\n");
    EXPECT_NE(live.output().find("# built-in map\n"), std::string::npos) << live.output();
}

TEST_F(LiveProgram, AServerThatGoesAwayEndsTheRunWithItsStateSaved) {
    REQUIRE_JACK();
    JackServer server(uniqueServerName("shutdown"));
    ASSERT_EQ(server.problem(), "");
    LiveRun live({"--no-gui", "--set", "Middle=4"}, dir.string(), server.name());
    ASSERT_TRUE(live.waitForLine(READY)) << live.errors();
    server.stop();
    EXPECT_EQ(live.wait(), 3);
    EXPECT_NE(live.errors().find("the JACK server shut down"), std::string::npos) << live.errors();
    const std::vector<double> saved = stateValues(statePath().string());
    ASSERT_GT(saved.size(), 6u);
    EXPECT_EQ(saved[6], 4);
}

}  // namespace
}  // namespace livetest
