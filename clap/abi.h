/*
 * Declares the C structs, constants and callback tables through which host and plug-in talk: the
 * host reads the entry, calls init, then get_factory to create plug-in instances. Each clap_plugin
 * and clap_host is a table of function pointers paired with an opaque data pointer. During process
 * the host hands over audio buffers and event lists, and the plug-in answers with a status.
 */
#pragma once
// Our own declarations of the parts of the CLAP 1.2.2 plug-in ABI that this
// plug-in and its test host use. The layouts are binary compatible with the
// published ABI on x86-64 Linux; layout_checks.h pins every size and offset.

#include <cstdint>

extern "C" {

// ---- basic types and version -------------------------------------------------

typedef uint32_t clap_id;
// Marks an id that refers to nothing, such as a port with no in-place partner.
static constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;
static constexpr uint32_t CLAP_NAME_SIZE = 256;
static constexpr uint32_t CLAP_PATH_SIZE = 1024;

struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
static constexpr clap_version CLAP_VERSION = {1, 2, 2};

struct clap_host;
struct clap_plugin;
// Declared only as an incomplete type, so clap_process can carry it as a pointer without any of
// its fields.
struct clap_event_transport;  // only passed through by pointer

// ---- entry and factory ----------------------------------------------------------

struct clap_plugin_entry {
    clap_version clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)(void);
    const void* (*get_factory)(const char* factory_id);
};

struct clap_plugin_descriptor {
    clap_version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // Null-terminated array of feature strings, as the CLAP standard lays out.
    const char* const* features;
};

static constexpr const char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

struct clap_plugin_factory {
    uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory, uint32_t index);
    const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                        const char* plugin_id);
};

// ---- events -----------------------------------------------------------------------

struct clap_event_header {
    // Size in bytes of the whole event, header included, so a reader can check it before treating
    // the header as a larger event struct.
    uint32_t size;
    // Sample offset of the event within the current process block.
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

static constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;
static constexpr uint16_t CLAP_EVENT_PARAM_VALUE = 5;
static constexpr uint16_t CLAP_EVENT_PARAM_MOD = 6;
static constexpr uint16_t CLAP_EVENT_PARAM_GESTURE_BEGIN = 7;
static constexpr uint16_t CLAP_EVENT_PARAM_GESTURE_END = 8;
static constexpr uint16_t CLAP_EVENT_MIDI2 = 12;

struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    // Opaque value the plug-in handed out in its parameter info, returned with each event for that
    // parameter.
    void* cookie;
    // Note-targeting fields; -1 in any of them matches every note, port, channel or key.
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

struct clap_event_param_mod {
    clap_event_header header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double amount;
};

struct clap_event_param_gesture {
    clap_event_header header;
    clap_id param_id;
};

struct clap_input_events {
    void* ctx;
    uint32_t (*size)(const clap_input_events* list);
    // Index runs from 0 to size() - 1, with events ordered by time.
    const clap_event_header* (*get)(const clap_input_events* list, uint32_t index);
};

struct clap_output_events {
    void* ctx;
    // False when the host could not take the event.
    bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// ---- process ------------------------------------------------------------------------

struct clap_audio_buffer {
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit i set means channel i holds one constant value for the whole block.
    uint64_t constant_mask;
};

struct clap_process {
    int64_t steady_time;
    uint32_t frames_count;
    const clap_event_transport* transport;
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

typedef int32_t clap_process_status;
// Results of process: ERROR stops processing, CONTINUE_IF_NOT_QUIET lets the host stop on silent
// input, TAIL keeps going while a tail remains, and SLEEP pauses until the next event.
static constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
static constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;
static constexpr clap_process_status CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2;
static constexpr clap_process_status CLAP_PROCESS_TAIL = 3;
static constexpr clap_process_status CLAP_PROCESS_SLEEP = 4;

// ---- host and plug-in -------------------------------------------------------------

struct clap_host {
    clap_version clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Returns null when the host lacks the named extension.
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    void (*request_callback)(const clap_host* host);
};

struct clap_plugin {
    const clap_plugin_descriptor* desc;
    // Opaque per-instance pointer the plug-in sets for its own state; each callback recovers the
    // instance from it through the plugin argument.
    void* plugin_data;
    bool (*init)(const clap_plugin* plugin);
    void (*destroy)(const clap_plugin* plugin);
    bool (*activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                     uint32_t max_frames_count);
    void (*deactivate)(const clap_plugin* plugin);
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    void (*reset)(const clap_plugin* plugin);
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    void (*on_main_thread)(const clap_plugin* plugin);
};

}  // extern "C"
