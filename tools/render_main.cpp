// vex-render: runs an audio file, or the built-in demo riff, through the
// plug-in and writes the result as a 32-bit float WAV file.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/clap_host.h"
#include "host/editor_snapshot.h"
#include "tools/audio_io.h"
#include "tools/demo_riff.h"
#include "tools/param_settings.h"
#include "tools/plugin_path.h"
#include "tools/render.h"
#include "tools/render_options.h"
#include "tools/render_presets.h"
#include "tools/temp_file.h"

namespace {

using vexhost::failure;
using vexhost::Status;
using namespace vexrender;

// equivalent only matches files that exist, so an output not yet created is compared by its weakly
// canonical form instead, e.g. "./a.wav" against "a.wav".
bool samePath(const std::string& a, const std::string& b) {
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error)) return true;
    const auto canonicalA = std::filesystem::weakly_canonical(a, error);
    const auto canonicalB = std::filesystem::weakly_canonical(b, error);
    return !error && canonicalA == canonicalB;
}

// No input means the built-in riff in memory at DEMO_SAMPLE_RATE; otherwise rendering a file onto
// itself is refused before the input is opened.
Status openSource(const RenderOptions& options, AudioSource& source) {
    if (options.input.empty()) {
        source = memorySource(demoRiff(), DEMO_SAMPLE_RATE);
        return {};
    }
    if (!options.output.empty() && samePath(options.input, options.output))
        return failure("output " + options.output + " is the input file; choose another output path");
    return openAudioFile(options.input, source);
}

Status openPlugin(const RenderOptions& options, std::shared_ptr<vexhost::Module>& module,
                  std::unique_ptr<vexhost::Instance>& instance) {
    // An empty --plugin falls back to the search of defaultPluginPath.
    const std::string path = options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
    vexhost::HostOptions host;
    host.poolThreads = options.threads;
    if (Status s = vexhost::openModule(path, module); !s) return s;
    // The module is kept in a shared pointer alongside the instance created from it.
    return module->createInstance(instance, {}, host);
}

Status loadStateFile(vexhost::Instance& instance, const std::string& path) {
    std::string text;
    if (Status s = readWholeFile(path, text); !s) return s;
    // The loader's message is prefixed with the file's path.
    if (Status s = instance.loadState(text); !s) return failure("cannot load state " + path + ": " + s.message);
    return {};
}

Status saveStateFile(const vexhost::Instance& instance, const std::string& path) {
    std::string text;
    if (Status s = instance.saveState(text); !s) return s;
    // The state text is written through writeFileAtomically.
    return writeFileAtomically(path, text);
}

// The plug-in writes the picture by name; it is put in place when complete.
Status writeEditorPicture(const vexhost::Instance& instance, const RenderOptions& options) {
    TempFile temp;
    // The picture goes to a temporary file for the target name; on any failure below, commit is
    // never reached and the target is not replaced.
    if (Status s = temp.create(options.editorPng); !s) return s;
    if (Status s = vexhost::writeEditorPng(instance, temp.path(), options.editorWidth); !s) return s;
    return temp.commit();
}

Status saveAfterRendering(const vexhost::Instance& instance, const RenderOptions& options) {
    // The state is saved before the preset; a failed state save stops before the preset is
    // written.
    if (!options.stateOut.empty())
        if (Status s = saveStateFile(instance, options.stateOut); !s) return s;
    if (!options.presetOut.empty()) return savePresetFile(instance, options.presetOut);
    return {};
}

// The setting: a preset, then a state, then single parameters.
Status applySetting(const vexhost::Module& module, vexhost::Instance& instance, const RenderOptions& options) {
    // Each later step can override the earlier ones, so --set wins over --state, which wins over
    // --preset.
    if (!options.presetIn.empty())
        if (Status s = loadPresetByNameOrFile(module, instance, options.presetIn); !s) return s;
    if (!options.stateIn.empty())
        if (Status s = loadStateFile(instance, options.stateIn); !s) return s;
    return applySettings(instance, options.settings);
}

// Every output file is complete before either is put in place.
Status renderToFile(vexhost::Instance& instance, AudioSource& source, const RenderOptions& options) {
    WavSink sink;
    if (Status s = createWavSink(options.output, source.channels, source.sampleRate, sink); !s) return s;
    if (Status s = render(instance, source, sink, {options.blockSize, options.keepLatency, options.quiet}); !s)
        return s;
    // finishWav runs last, after the render and the state and preset saves have succeeded.
    if (Status s = saveAfterRendering(instance, options); !s) return s;
    return finishWav(sink);
}

Status run(const RenderOptions& options) {
    AudioSource source;
    // The source is opened only when there is an output to render, so listing alone never reads
    // the input.
    if (!options.output.empty())
        if (Status s = openSource(options, source); !s) return s;
    std::shared_ptr<vexhost::Module> module;
    std::unique_ptr<vexhost::Instance> instance;
    if (Status s = openPlugin(options, module, instance); !s) return s;
    // The setting is applied before any listing, picture or render, so all of them reflect the
    // preset, state and --set options.
    if (Status s = applySetting(*module, *instance, options); !s) return s;
    if (options.listPresets)
        if (Status s = printPresetList(*module, stdout); !s) return s;
    if (options.listParams) printParamList(*instance, stdout);
    if (!options.editorPng.empty())
        if (Status s = writeEditorPicture(*instance, options); !s) return s;
    if (!options.output.empty()) return renderToFile(*instance, source, options);
    // Without an output the state and preset are still saved, from the setting alone.
    return saveAfterRendering(*instance, options);
}

}  // namespace

// Exit code 2 marks a command-line error, 1 a failure while running; --help prints and exits
// before any plug-in is loaded.
int main(int argc, char** argv) {
    RenderOptions options;
    if (Status s = parseArguments(argc, argv, options); !s) {
        std::fprintf(stderr, "vex-render: %s\n", s.message.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (Status s = run(options); !s) {
        std::fprintf(stderr, "vex-render: %s\n", s.message.c_str());
        return 1;
    }
    return 0;
}
