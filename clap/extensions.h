/*
 * Declares the extension tables that host and plug-in exchange through get_extension, each looked
 * up by its id string. The plug-in tables (params, audio ports, latency, render, state, gui,
 * timers, thread pool) are filled by the plug-in and called by the host, while the host tables
 * (rescan, log, thread check, timers, request_exec) let the plug-in call back. Parameter values
 * travel as doubles between min_value and max_value, and state passes through byte streams the
 * host provides.
 */
#pragma once
// Extension interfaces of the CLAP 1.2.2 ABI used by this plug-in and its
// test host: params, audio ports, configurable audio ports, latency, render,
// state, gui, timer support, log, thread check and thread pool.

#include "clap/abi.h"

extern "C" {

// ---- params ---------------------------------------------------------------------

static constexpr const char CLAP_EXT_PARAMS[] = "clap.params";

typedef uint32_t clap_param_info_flags;
// Bits combined into clap_param_info.flags; STEPPED values are integers, and ENUM additionally
// asks the host to show value_to_text labels.
static constexpr clap_param_info_flags CLAP_PARAM_IS_STEPPED = 1u << 0;
static constexpr clap_param_info_flags CLAP_PARAM_IS_PERIODIC = 1u << 1;
static constexpr clap_param_info_flags CLAP_PARAM_IS_HIDDEN = 1u << 2;
static constexpr clap_param_info_flags CLAP_PARAM_IS_READONLY = 1u << 3;
static constexpr clap_param_info_flags CLAP_PARAM_IS_BYPASS = 1u << 4;
static constexpr clap_param_info_flags CLAP_PARAM_IS_AUTOMATABLE = 1u << 5;
// Changes to such a parameter must reach the plug-in through process or flush, since they alter
// the output.
static constexpr clap_param_info_flags CLAP_PARAM_REQUIRES_PROCESS = 1u << 15;
static constexpr clap_param_info_flags CLAP_PARAM_IS_ENUM = 1u << 16;

struct clap_param_info {
    clap_id id;
    clap_param_info_flags flags;
    // Returned unchanged in each parameter event for this id, sparing the plug-in a lookup.
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params {
    uint32_t (*count)(const clap_plugin* plugin);
    // param_index runs from 0 to count() - 1; false for an index with no parameter.
    bool (*get_info)(const clap_plugin* plugin, uint32_t param_index, clap_param_info* param_info);
    bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* out_value);
    // Writes a zero-terminated label into at most out_buffer_capacity bytes; false when no text is
    // given.
    bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                          uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* param_value_text,
                          double* out_value);
    // Applies the parameter events in `in` outside process, such as while the plug-in is inactive,
    // and may push events to `out`.
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

typedef uint32_t clap_param_rescan_flags;
// Rescan scopes: VALUES and TEXT re-read values and labels, INFO re-reads the parameter info, and
// ALL rebuilds the whole list and needs the plug-in deactivated.
static constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_VALUES = 1u << 0;
static constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_TEXT = 1u << 1;
static constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_INFO = 1u << 2;
static constexpr clap_param_rescan_flags CLAP_PARAM_RESCAN_ALL = 1u << 3;

typedef uint32_t clap_param_clear_flags;

struct clap_host_params {
    void (*rescan)(const clap_host* host, clap_param_rescan_flags flags);
    // Asks the host to drop what it holds for param_id, such as automation or modulation.
    void (*clear)(const clap_host* host, clap_id param_id, clap_param_clear_flags flags);
    // Asks the host to schedule a flush or process call so the plug-in can push its pending
    // parameter events.
    void (*request_flush)(const clap_host* host);
};

// ---- audio ports ------------------------------------------------------------------

static constexpr const char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
static constexpr const char CLAP_PORT_MONO[] = "mono";
static constexpr const char CLAP_PORT_STEREO[] = "stereo";

// Port flags: SUPPORTS_64BITS allows data64, PREFERS_64BITS asks for it, and
// REQUIRES_COMMON_SAMPLE_SIZE asks that every port use the same width.
static constexpr uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1u << 0;
static constexpr uint32_t CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1;
static constexpr uint32_t CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2;
static constexpr uint32_t CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3;

struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    // One of CLAP_PORT_MONO, CLAP_PORT_STEREO or another type string, or null when unspecified.
    const char* port_type;
    // Id of the port on the other side that may share its buffer in place, or CLAP_INVALID_ID.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports {
    uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};

struct clap_host_audio_ports {
    bool (*is_rescan_flag_supported)(const clap_host* host, uint32_t flag);
    void (*rescan)(const clap_host* host, uint32_t flags);
};

// ---- configurable audio ports ---------------------------------------------------

static constexpr const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
// Earlier id of the same interface, offered for hosts that still ask for it.
static constexpr const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] = "clap.configurable-audio-ports.draft1";

struct clap_audio_port_configuration_request {
    bool is_input;
    uint32_t port_index;
    uint32_t channel_count;
    const char* port_type;
    const void* port_details;
};

struct clap_plugin_configurable_audio_ports {
    // Checks a whole set of requests together without applying it; apply_configuration then
    // applies the set and returns false when it cannot.
    bool (*can_apply_configuration)(const clap_plugin* plugin,
                                    const clap_audio_port_configuration_request* requests,
                                    uint32_t request_count);
    bool (*apply_configuration)(const clap_plugin* plugin, const clap_audio_port_configuration_request* requests,
                                uint32_t request_count);
};

// ---- latency ----------------------------------------------------------------------

static constexpr const char CLAP_EXT_LATENCY[] = "clap.latency";

struct clap_plugin_latency {
    // Latency in samples; when it changes, the plug-in reports it through
    // clap_host_latency::changed.
    uint32_t (*get)(const clap_plugin* plugin);
};

struct clap_host_latency {
    void (*changed)(const clap_host* host);
};

// ---- render -----------------------------------------------------------------------

static constexpr const char CLAP_EXT_RENDER[] = "clap.render";

// Real time: the host calls at the pace of its audio device. Offline: the
// host renders as fast (or as slowly) as the plug-in goes, as in a bounce.
typedef int32_t clap_plugin_render_mode;
static constexpr clap_plugin_render_mode CLAP_RENDER_REALTIME = 0;
static constexpr clap_plugin_render_mode CLAP_RENDER_OFFLINE = 1;

struct clap_plugin_render {
    bool (*has_hard_realtime_requirement)(const clap_plugin* plugin);
    // False when the plug-in does not accept the requested mode.
    bool (*set)(const clap_plugin* plugin, clap_plugin_render_mode mode);
};

// ---- state ------------------------------------------------------------------------

static constexpr const char CLAP_EXT_STATE[] = "clap.state";

struct clap_istream {
    void* ctx;
    // Returns the bytes read, 0 at end of stream and -1 on error; a read may deliver fewer bytes
    // than asked, so callers loop.
    int64_t (*read)(const clap_istream* stream, void* buffer, uint64_t size);
};

struct clap_ostream {
    void* ctx;
    // Returns the bytes written or -1 on error; a short write leaves the rest for the caller to
    // write.
    int64_t (*write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};

struct clap_plugin_state {
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

struct clap_host_state {
    void (*mark_dirty)(const clap_host* host);
};

// ---- gui --------------------------------------------------------------------------

static constexpr const char CLAP_EXT_GUI[] = "clap.gui";
static constexpr const char CLAP_WINDOW_API_X11[] = "x11";

struct clap_window {
    const char* api;
    union {
        void* cocoa;
        // X11 window id, the member read when api is CLAP_WINDOW_API_X11.
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

struct clap_plugin_gui {
    bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin* plugin);
    bool (*set_scale)(const clap_plugin* plugin, double scale);
    bool (*get_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const clap_plugin* plugin);
    bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    // Replaces width and height with the nearest size the plug-in accepts, which the host then
    // passes to set_size.
    bool (*adjust_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const clap_plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title)(const clap_plugin* plugin, const char* title);
    bool (*show)(const clap_plugin* plugin);
    bool (*hide)(const clap_plugin* plugin);
};

// ---- timer support ----------------------------------------------------------------

static constexpr const char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

struct clap_plugin_timer_support {
    void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};

struct clap_host_timer_support {
    // Period in milliseconds; the new id is written to timer_id and later passed to on_timer.
    bool (*register_timer)(const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};

// ---- log and thread check ---------------------------------------------------------

static constexpr const char CLAP_EXT_LOG[] = "clap.log";
static constexpr const char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";
// Severity for messages about the plug-in breaking the host's expectations.
static constexpr int32_t CLAP_LOG_PLUGIN_MISBEHAVING = 6;

struct clap_host_log {
    void (*log)(const clap_host* host, int32_t severity, const char* msg);
};

struct clap_host_thread_check {
    bool (*is_main_thread)(const clap_host* host);
    bool (*is_audio_thread)(const clap_host* host);
};

// ---- thread pool ------------------------------------------------------------------

// The host runs num_tasks calls of the plug-in's exec (task_index 0 ..
// num_tasks - 1) on its own threads and returns when all are done; false
// when it cannot, and the plug-in then does the work itself. Only called
// from within process.
static constexpr const char CLAP_EXT_THREAD_POOL[] = "clap.thread-pool";

struct clap_plugin_thread_pool {
    // Runs one task; the plug-in splits its work by task_index.
    void (*exec)(const clap_plugin* plugin, uint32_t task_index);
};

struct clap_host_thread_pool {
    bool (*request_exec)(const clap_host* host, uint32_t num_tasks);
};

}  // extern "C"
