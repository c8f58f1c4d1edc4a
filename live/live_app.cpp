/*
 * Runs vex-live from parsed options to an exit status. Stop signals are blocked first; then the
 * plug-in module is opened and its preset bank crawled, the MIDI map chosen, and the saved
 * settings, preset and --set values applied. The JACK session is opened with an optional looped
 * file as its source, started, and given a window unless --no-gui. After the main loop the run's
 * figures are taken, the window and session closed, the state saved and the JSON report printed
 * and written. Setup failures end the run with status 1, but a client that fails to start or
 * connect only gives a warning.
 */
#include "live/live_app.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "live/audio_cycle.h"
#include "live/jack_session.h"
#include "live/live_window.h"
#include "live/loop_player.h"
#include "live/main_loop.h"
#include "live/preset_bank.h"
#include "live/midi_map.h"
#include "live/run_report.h"
#include "live/settings_files.h"
#include "tools/param_settings.h"
#include "tools/plugin_path.h"
#include "tools/temp_file.h"

namespace vexlive {

using vexhost::failure;
using vexhost::Status;

namespace {

// Messages go to stderr with the program's prefix; stdout carries only the announcement, the
// printed map and the JSON report.
void warn(const std::string& message) { std::fprintf(stderr, "vex-live: %s\n", message.c_str()); }

// SIGINT and SIGTERM arrive through a descriptor the main loop waits on.
// They are blocked before any thread starts (JACK's, the plug-in's), so
// every thread inherits the mask and only the loop sees them.
int blockStopSignals() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    // The new descriptor can read the signals only because they are blocked and so stay pending; a
    // failure comes back as -1.
    return signalfd(-1, &mask, SFD_CLOEXEC);
}

// The module's preset bank is crawled before the instance exists, as a
// host's browser does; broken files in the player's folder are reported.
Status openPlugin(const LiveOptions& options, std::unique_ptr<vexhost::Instance>& instance, PresetBank& bank) {
    // An empty --plugin falls back to the build's default path.
    const std::string path = options.pluginPath.empty() ? vexrender::defaultPluginPath() : options.pluginPath;
    std::shared_ptr<vexhost::Module> module;
    if (Status s = vexhost::openModule(path, module); !s) return s;
    std::vector<std::string> complaints;
    // A crawl failure is only a warning: the instance is still created, with whatever the bank
    // holds.
    if (Status s = crawlBank(*module, bank, complaints); !s) warn(s.message);
    for (const std::string& complaint : complaints) warn(complaint);
    vexhost::HostOptions host;
    host.hostName = "vex-live";
    return module->createInstance(instance, {}, host);
}

// The settings file (a broken one is reported and left), then a preset
// (the tone: the player's instrument level and oversampling stay), then
// the --set values.
Status restoreSettings(vexhost::Instance& instance, const PresetBank& bank, const LiveOptions& options,
                       const std::string& statePath) {
    std::string problem;
    // Only a broken file is reported; any other outcome of loadStateFile goes on silently.
    if (loadStateFile(instance, statePath, problem) == StateLoad::broken)
        warn(problem + "; starting from the defaults");
    if (!options.preset.empty())
        if (Status s = loadNamedPreset(instance, bank, options.preset); !s) return s;
    // --set values come last, so they override both the file and the preset.
    return vexrender::applySettings(instance, options.settings);
}

// The map of --midi-map (which must be readable), else the user's map
// when there is one, else the built-in map; a map with a bad line is
// reported and the built-in map serves.
Status chooseMidiMap(const vexhost::Instance& instance, const LiveOptions& options, MidiMap& map, std::string& from) {
    const auto params = instance.params();
    std::error_code error;
    from = options.midiMapPath.empty() ? defaultMidiMapPath() : options.midiMapPath;
    std::string text;
    // The exists check applies only to the default path: an explicit --midi-map is read even when
    // missing, so its absence fails the run. An error from exists counts as absence.
    if (options.midiMapPath.empty() && !std::filesystem::exists(from, error)) {
        from = "built-in";
    } else if (Status s = vexrender::readWholeFile(from, text); !s) {
        return s;
    } else if (Status p = parseMidiMap(text, params, map); !p) {
        warn(from + ": " + p.message + "; using the built-in map");
        from = "built-in";
    } else {
        return {};
    }
    // The built-in text must parse; a failure there is returned.
    return parseMidiMap(defaultMidiMapText(), params, map);
}

// Must run before session.close: outputLatency and realTimeProblem query the client that close
// frees.
RunFigures figuresOf(const AudioCycle& cycle, const JackSession& session, uint64_t programChanges) {
    RunFigures f;
    f.rate = cycle.rate;
    f.frames = cycle.maxFrames;
    f.framesPlayed = cycle.framesPlayed.load();
    f.xruns = cycle.xruns.load();
    f.silentCycles = cycle.silentCycles.load();
    f.controllerEvents = cycle.controllerEvents.load();
    f.programChanges = programChanges;
    f.callback = cycle.cpu.summary();
    f.pluginLatency = session.pluginLatency();
    const jack_latency_range_t range = session.outputLatency();
    f.outputLatencyMin = range.min;
    f.outputLatencyMax = range.max;
    f.realTime = session.realTimeProblem().empty();
    return f;
}

void announce(const JackSession& session, const std::string& statePath) {
    std::string ports;
    for (const std::string& name : session.portNames()) ports += " " + name;
    std::printf("vex-live: playing at %s; ports%s; settings %s\n", session.figuresText().c_str(), ports.c_str(),
                statePath.c_str());
    std::fflush(stdout);
}

int finish(const LoopResult& result, const RunFigures& figures, const LiveOptions& options,
           const vexhost::Instance& instance, const std::string& statePath) {
    // 3 when the server went away, 1 when the loop failed, else 0. A later save or report failure
    // turns only a 0 into 1: a clean --seconds run whose state cannot be saved exits 1, a server
    // loss stays 3.
    int code = result.end == LoopEnd::serverGone ? 3 : result.end == LoopEnd::failed ? 1 : 0;
    if (result.end == LoopEnd::serverGone) warn("the JACK server shut down: " + result.message);
    if (result.end == LoopEnd::failed) warn(result.message);
    if (Status s = saveStateFile(instance, statePath); !s) {
        warn(s.message);
        code = code ? code : 1;
    }
    // Printed to stdout on every run, and written with a trailing newline to --report when one is
    // given.
    const std::string json = reportJson(figures);
    std::printf("%s\n", json.c_str());
    if (!options.reportPath.empty())
        if (Status s = vexrender::writeFileAtomically(options.reportPath, json + "\n"); !s) {
            warn(s.message);
            code = code ? code : 1;
        }
    return code;
}

}  // namespace

int runLive(const LiveOptions& options) {
    // First of all, before the module or the JACK client can create a thread that would not
    // inherit the mask.
    const int signalFd = blockStopSignals();
    std::unique_ptr<vexhost::Instance> instance;
    PresetBank bank;
    if (Status s = openPlugin(options, instance, bank); !s) return warn(s.message), 1;
    MidiMap map;
    std::string mapFrom;
    if (Status s = chooseMidiMap(*instance, options, map, mapFrom); !s) return warn(s.message), 1;
    // Exits before any setting is touched or JACK is contacted.
    if (options.printMidiMap) {
        std::printf("# %s map\n%s", mapFrom.c_str(), formatMidiMap(map).c_str());
        return 0;
    }
    const std::string statePath = options.statePath.empty() ? defaultStatePath() : options.statePath;
    if (Status s = restoreSettings(*instance, bank, options, statePath); !s) return warn(s.message), 1;

    AudioCycle cycle;
    // The controller table is built before open hands the cycle to the process callback.
    cycle.controllers = ccTable(map);
    Loop loop;  // outlives the session, whose callback plays it
    JackSession session;
    SessionOptions sessionOptions;
    sessionOptions.stereoIn = options.stereoIn;
    if (Status s = session.open(sessionOptions, *instance, cycle); !s) return warn(s.message), 1;
    std::function<Status(double)> reload;
    if (!options.playFile.empty()) {
        // Captures locals that outlive the main loop; it loads at the rate it is given, so
        // reconfigure can call it at a new server rate.
        reload = [&](double rate) { return loadLoop(options.playFile, rate, cycle.inputCount, loop); };
        if (Status s = reload(cycle.rate); !s) return warn(s.message), 1;
        // Attached only after a successful load and before start, so the client's first cycle
        // already plays it.
        cycle.loop = &loop;
    }
    // Failing to activate or connect is only a warning; the run goes on.
    if (Status s = session.start(options.connect); !s) warn(s.message);
    if (const std::string problem = session.realTimeProblem(); !problem.empty()) warn(problem);
    LiveWindow window;
    if (!options.noGui)
        if (Status s = window.open(*instance, options.width); !s) return warn(s.message), 1;
    announce(session, statePath);

    // The window is passed only with a GUI; without one it is never opened, and the close below
    // does nothing.
    const LoopResult result = runMainLoop(
        {instance.get(), &cycle, &session, options.noGui ? nullptr : &window, &bank, signalFd, options.seconds,
         options.verbose, reload});
    const RunFigures figures = figuresOf(cycle, session, result.programChanges);
    window.close();
    // The editor is destroyed while the plug-in is still active; session.close deactivates the
    // plug-in afterwards.
    session.close();
    return finish(result, figures, options, *instance, statePath);
}

}  // namespace vexlive
