// A tiny stand-in plug-in for exercising the host: it delays the audio by its
// reported latency and applies a gain parameter, so a host that compensates
// the latency gets the input back scaled by the gain. Every lifecycle call is
// reported to an optional "vexFakeLog" function of the loading executable, so
// tests can check the order in which a host drives it.

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "clap/extensions.h"

namespace {

// The ring length and the reported latency are the same number, so output frame i carries input
// frame i - 31, scaled by the gain.
constexpr uint32_t LATENCY = 31;
constexpr uint32_t CHANNELS = 2;

// One row per parameter; a choice row is exposed as a stepped enum and printed by name.
struct ParamRow {
    const char* name;
    double minValue;
    double maxValue;
    double defaultValue;
    bool isChoice;
};

// Ids are the row indices.
constexpr std::array<ParamRow, 3> PARAMS = {{
    {"Gain (dB)", -24.0, 24.0, 0.0, false},
    {"Mode", 0.0, 1.0, 0.0, true},
    {"Tone", 0.0, 10.0, 5.0, false},
}};
// Indexed by the rounded Mode value; clampToRow keeps that value within 0..1, so the index stays
// within both names.
constexpr std::array<const char*, 2> MODE_NAMES = {"Clean", "Dirty"};

// One per plug-in instance, reached through plugin_data and deleted in destroy. The delay lines
// get their LATENCY slots in activate, and delayPos is a single position shared by both channels.
struct Fake {
    clap_plugin plugin{};
    const clap_host* host = nullptr;
    std::array<double, PARAMS.size()> values{};
    std::vector<double> delay[CHANNELS];
    uint32_t delayPos = 0;
    clap_id timerId = CLAP_INVALID_ID;
    bool pendingEditorEdit = false;
};

// Looks up "vexFakeLog" in the global symbol namespace on every call, so a test executable that
// exports that function sees each lifecycle step in order; without it, logging does nothing.
void log(const char* what) {
    using LogFn = void (*)(const char*);
    if (auto fn = reinterpret_cast<LogFn>(dlsym(RTLD_DEFAULT, "vexFakeLog"))) fn(what);
}

Fake& self(const clap_plugin* plugin) { return *static_cast<Fake*>(plugin->plugin_data); }

template <class Ext>
const Ext* hostExtension(const Fake& fake, const char* id) {
    return static_cast<const Ext*>(fake.host->get_extension(fake.host, id));
}

// NaN goes to the row's maximum rather than through clamp, so a NaN gain becomes +24 dB.
double clampToRow(clap_id id, double value) {
    const ParamRow& row = PARAMS[id];
    if (std::isnan(value)) return row.maxValue;
    return std::clamp(value, row.minValue, row.maxValue);
}

// ---- audio ------------------------------------------------------------------

template <class Sample>
Sample delayed(Fake& fake, uint32_t channel, Sample input, double gain, uint32_t pos) {
    // The slot is read before it is overwritten, and pos visits each of the LATENCY slots once per
    // cycle, so a sample comes back out exactly LATENCY frames after it went in.
    const double out = fake.delay[channel][pos];
    fake.delay[channel][pos] = static_cast<double>(input);
    return static_cast<Sample>(out * gain);
}

template <class Sample>
Sample** channelsOf(const clap_audio_buffer& buffer);
template <>
float** channelsOf<float>(const clap_audio_buffer& buffer) { return buffer.data32; }
template <>
double** channelsOf<double>(const clap_audio_buffer& buffer) { return buffer.data64; }

template <class Sample>
void runDelay(Fake& fake, const clap_process* p) {
    // With no input port the output is silence; with fewer input than output channels, the last
    // input channel is reused, so a mono input feeds both outputs.
    Sample** in = p->audio_inputs_count ? channelsOf<Sample>(p->audio_inputs[0]) : nullptr;
    const uint32_t inChannels = in ? p->audio_inputs[0].channel_count : 0;
    Sample** out = channelsOf<Sample>(p->audio_outputs[0]);
    const uint32_t outChannels = std::min(p->audio_outputs[0].channel_count, CHANNELS);
    // Decibels to linear amplitude, read once per block: 0 dB gives 1.0, +20 dB gives 10.0.
    const double gain = std::pow(10.0, fake.values[0] / 20.0);
    uint32_t pos = fake.delayPos;
    for (uint32_t i = 0; i < p->frames_count; ++i) {
        for (uint32_t c = 0; c < outChannels; ++c) {
            const Sample x = inChannels ? in[std::min(c, inChannels - 1)][i] : Sample(0);
            out[c][i] = delayed(fake, c, x, gain, pos);
        }
        // Advances once per frame, after all channels have used the same slot.
        pos = (pos + 1) % LATENCY;
    }
    fake.delayPos = pos;
}

// Only core parameter-value events are applied; unknown ids are dropped and values are clamped to
// their row, all before any audio of the block.
void applyEvents(Fake& fake, const clap_input_events* in) {
    if (!in) return;
    for (uint32_t i = 0; i < in->size(in); ++i) {
        const clap_event_header* h = in->get(in, i);
        if (h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
        if (ev->param_id < PARAMS.size()) fake.values[ev->param_id] = clampToRow(ev->param_id, ev->value);
    }
}

// The timer stands in for an editor: it turns the tone knob and asks the host
// to flush, which sends a gesture around the value change.
void emitEditorEdit(Fake& fake, const clap_output_events* out) {
    // The flag set by onTimer is consumed here, so each timer tick produces one begin/value/end
    // triple for the Tone parameter carrying its current value; push results are not checked.
    if (!fake.pendingEditorEdit || !out) return;
    fake.pendingEditorEdit = false;
    clap_event_param_gesture begin{{sizeof begin, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0}, 2};
    clap_event_param_value value{};
    value.header = {sizeof value, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    value.param_id = 2;
    // -1 in these fields means the value applies to every note, port, channel and key.
    value.note_id = value.port_index = value.channel = value.key = -1;
    value.value = fake.values[2];
    clap_event_param_gesture end{{sizeof end, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_END, 0}, 2};
    out->try_push(out, &begin.header);
    out->try_push(out, &value.header);
    out->try_push(out, &end.header);
}

// Events are applied and the pending edit emitted before the audio, so a change takes effect from
// the first frame of the block. The sample format is chosen by whether the first output buffer has
// 64-bit data.
clap_process_status process(const clap_plugin* plugin, const clap_process* p) {
    Fake& fake = self(plugin);
    applyEvents(fake, p->in_events);
    emitEditorEdit(fake, p->out_events);
    if (p->audio_outputs_count == 0) return CLAP_PROCESS_CONTINUE;
    if (p->audio_outputs[0].data64)
        runDelay<double>(fake, p);
    else
        runDelay<float>(fake, p);
    return CLAP_PROCESS_CONTINUE;
}

// ---- params -----------------------------------------------------------------

uint32_t parCount(const clap_plugin*) { return PARAMS.size(); }

bool parInfo(const clap_plugin*, uint32_t index, clap_param_info* info) {
    if (index >= PARAMS.size()) return false;
    *info = clap_param_info{};
    info->id = index;
    info->flags = PARAMS[index].isChoice ? CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM | CLAP_PARAM_IS_AUTOMATABLE
                                         : CLAP_PARAM_IS_AUTOMATABLE;
    std::snprintf(info->name, sizeof info->name, "%s", PARAMS[index].name);
    std::snprintf(info->module, sizeof info->module, "%s", "Fake");
    info->min_value = PARAMS[index].minValue;
    info->max_value = PARAMS[index].maxValue;
    info->default_value = PARAMS[index].defaultValue;
    return true;
}

bool parValue(const clap_plugin* plugin, clap_id id, double* out) {
    if (id >= PARAMS.size()) return false;
    *out = self(plugin).values[id];
    return true;
}

// Choices print their name; other values print in fixed notation with one decimal, e.g. 5 gives
// "5.0". One byte of the buffer is held back for the terminator.
bool parV2t(const clap_plugin*, clap_id id, double value, char* out, uint32_t capacity) {
    if (id >= PARAMS.size() || capacity == 0) return false;
    if (PARAMS[id].isChoice) {
        std::snprintf(out, capacity, "%s", MODE_NAMES[std::lround(clampToRow(id, value))]);
        return true;
    }
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 1).ptr;
    *end = '\0';
    std::snprintf(out, capacity, "%s", text);
    return true;
}

// A choice accepts its name, and any text that matches no name falls through to the numeric parse,
// so "1" also sets Mode. The whole text must parse: "3dB" fails. No clamping happens here.
bool parT2v(const clap_plugin*, clap_id id, const char* text, double* out) {
    if (id >= PARAMS.size() || !text) return false;
    if (PARAMS[id].isChoice)
        for (size_t i = 0; i < MODE_NAMES.size(); ++i)
            if (std::strcmp(text, MODE_NAMES[i]) == 0) {
                *out = static_cast<double>(i);
                return true;
            }
    const char* end = text + std::strlen(text);
    const auto parsed = std::from_chars(text, end, *out);
    return parsed.ec == std::errc() && parsed.ptr == end;
}

// Carries the same event handling as process, for when the host flushes outside processing; this
// is where a timer edit is delivered if no block runs.
void parFlush(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out) {
    applyEvents(self(plugin), in);
    emitEditorEdit(self(plugin), out);
}

const clap_plugin_params PARAMS_EXT = {parCount, parInfo, parValue, parV2t, parT2v, parFlush};

// ---- state ------------------------------------------------------------------

bool stSave(const clap_plugin* plugin, const clap_ostream* stream) {
    // Saves one "id=value\n" line per parameter, the value in shortest round-trip form, e.g.
    // "0=0\n1=0\n2=5\n" for the defaults.
    std::string text;
    for (size_t id = 0; id < PARAMS.size(); ++id) {
        char number[64];
        const auto end = std::to_chars(number, number + sizeof number, self(plugin).values[id]).ptr;
        text += std::to_string(id) + "=" + std::string(number, end) + "\n";
    }
    return stream->write(stream, text.data(), text.size()) == static_cast<int64_t>(text.size());
}

// Splits at the first '='; both parts must parse and the id must name a parameter.
bool parseStateLine(const std::string& line, size_t& id, double& value) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const auto idParsed = std::from_chars(line.data(), line.data() + eq, id);
    const auto valueParsed = std::from_chars(line.data() + eq + 1, line.data() + line.size(), value);
    return idParsed.ec == std::errc() && valueParsed.ec == std::errc() && id < PARAMS.size();
}

// Accepts only text it wrote itself: one valid line per parameter.
bool stLoad(const clap_plugin* plugin, const clap_istream* stream) {
    std::string text;
    char chunk[256];
    // Reads until the stream reports zero or an error.
    for (int64_t n; (n = stream->read(stream, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
    // Works on a copy so a load that fails partway leaves the instance's values untouched.
    auto values = self(plugin).values;
    size_t seen = 0;
    for (size_t start = 0; start < text.size();) {
        // A last line without a newline ends at the text's end; an empty line, such as one between
        // two newlines, fails the parse and the whole load.
        const size_t stop = std::min(text.find('\n', start), text.size());
        size_t id = 0;
        double value = 0.0;
        if (!parseStateLine(text.substr(start, stop - start), id, value)) return false;
        values[id] = clampToRow(id, value);
        ++seen;
        start = stop + 1;
    }
    // seen counts lines, not distinct ids.
    if (seen != PARAMS.size()) return false;
    Fake& fake = self(plugin);
    fake.values = values;
    // Tells the host the values changed so it reads them again.
    if (const auto* params = hostExtension<clap_host_params>(fake, CLAP_EXT_PARAMS))
        params->rescan(fake.host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

const clap_plugin_state STATE_EXT = {stSave, stLoad};

// ---- latency, ports, timer ----------------------------------------------------

uint32_t latencyGet(const clap_plugin*) { return LATENCY; }
const clap_plugin_latency LATENCY_EXT = {latencyGet};

uint32_t apCount(const clap_plugin*, bool) { return 1; }
bool apGet(const clap_plugin*, uint32_t index, bool isInput, clap_audio_port_info* info) {
    if (index != 0) return false;
    *info = clap_audio_port_info{};
    std::snprintf(info->name, sizeof info->name, "%s", isInput ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = CHANNELS;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}
const clap_plugin_audio_ports PORTS_EXT = {apCount, apGet};

// Steps Tone by one and wraps below 10, e.g. 9.0 becomes 0.0 and 5.0 becomes 6.0, then asks for a
// flush so the edit reaches the host.
void onTimer(const clap_plugin* plugin, clap_id) {
    Fake& fake = self(plugin);
    log("timer");
    fake.values[2] = std::fmod(fake.values[2] + 1.0, 10.0);
    fake.pendingEditorEdit = true;
    if (const auto* params = hostExtension<clap_host_params>(fake, CLAP_EXT_PARAMS))
        params->request_flush(fake.host);
}
const clap_plugin_timer_support TIMER_EXT = {onTimer};

// ---- lifecycle ----------------------------------------------------------------

bool init(const clap_plugin* plugin) {
    log("init");
    Fake& fake = self(plugin);
    // A 33 ms timer, only when the host offers timers; otherwise timerId stays invalid and destroy
    // skips unregistering.
    if (const auto* timer = hostExtension<clap_host_timer_support>(fake, CLAP_EXT_TIMER_SUPPORT))
        timer->register_timer(fake.host, 33, &fake.timerId);
#ifdef FAKE_INIT_FAILS
    // Built with FAKE_INIT_FAILS, init fails after the timer is registered, so destroy still has
    // one to release.
    return false;
#else
    return true;
#endif
}

void destroy(const clap_plugin* plugin) {
    log("destroy");
    Fake* fake = &self(plugin);
    // "timer_released" is logged only when the host confirms the timer was removed.
    if (fake->timerId != CLAP_INVALID_ID)
        if (const auto* timer = hostExtension<clap_host_timer_support>(*fake, CLAP_EXT_TIMER_SUPPORT))
            if (timer->unregister_timer(fake->host, fake->timerId)) log("timer_released");
    delete fake;
}

bool activate(const clap_plugin* plugin, double, uint32_t, uint32_t) {
    log("activate");
    Fake& fake = self(plugin);
    // Activation zeroes both delay lines, so the first LATENCY output frames after each activate
    // are silence.
    for (auto& line : fake.delay) line.assign(LATENCY, 0.0);
    fake.delayPos = 0;
    return true;
}

void deactivate(const clap_plugin*) { log("deactivate"); }
bool startProcessing(const clap_plugin*) {
    log("start");
    return true;
}
void stopProcessing(const clap_plugin*) { log("stop"); }
void reset(const clap_plugin*) { log("reset"); }
void onMainThread(const clap_plugin*) {}

// Returns only the extensions implemented above; any other id gets null.
const void* getExtension(const clap_plugin*, const char* id) {
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &PARAMS_EXT;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &STATE_EXT;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &LATENCY_EXT;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &PORTS_EXT;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &TIMER_EXT;
    return nullptr;
}

// ---- entry and factory ----------------------------------------------------------

const char* const FEATURES[] = {"audio-effect", nullptr};
// The id checked by facCreate, and the "audio-effect" feature list.
const clap_plugin_descriptor DESC = {CLAP_VERSION, "org.example.fake", "Fake", "Nobody", "", "", "", "1.0",
                                     "delays and scales", FEATURES};

uint32_t facCount(const clap_plugin_factory*) { return 1; }
const clap_plugin_descriptor* facDesc(const clap_plugin_factory*, uint32_t index) {
    return index == 0 ? &DESC : nullptr;
}

// Only the descriptor's id creates an instance. Values start at each row's default, and
// plugin_data points back at the Fake so self() can recover it in every callback.
const clap_plugin* facCreate(const clap_plugin_factory*, const clap_host* host, const char* id) {
    if (std::strcmp(id, DESC.id) != 0) return nullptr;
    log("create");
    auto* fake = new Fake();
    fake->host = host;
    for (size_t i = 0; i < PARAMS.size(); ++i) fake->values[i] = PARAMS[i].defaultValue;
    fake->plugin = {&DESC,   fake,           init,    destroy, activate,     deactivate,
                    startProcessing, stopProcessing, reset, process, getExtension, onMainThread};
    return &fake->plugin;
}

const clap_plugin_factory FACTORY = {facCount, facDesc, facCreate};

bool entryInit(const char*) {
    log("entry_init");
    return true;
}
void entryDeinit() { log("entry_deinit"); }
const void* entryFactory(const char* id) {
    return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &FACTORY : nullptr;
}

}  // namespace

// Exported by this exact name, which is what separates this module from one that exports only some
// other function.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {CLAP_VERSION, entryInit,
                                                                                        entryDeinit, entryFactory};
