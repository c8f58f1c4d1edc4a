/*
 * A small LV2 host built on lilv: one process-wide world, a URID map that hands out ids on first
 * request, and a Rig that instantiates one plug-in with map, unmap and, when asked, a block-length
 * option as its features. The constructor connects every port to storage the Rig owns, so control
 * values, latency, freewheel and audio buffers are read and written in place around each run.
 * State goes two ways. savedStateText and restoreStateText call the plug-in's state interface
 * directly, with callbacks that carry only the one text property. lilvState and restore go through
 * lilv, with callbacks that read and write control ports by symbol.
 */
#include "tests/lv2/lv2_rig.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/state/state.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace lv2test {

namespace {

// C trampolines for the map and unmap features; the handle is the UridMap that installed them in
// its constructor.
LV2_URID mapUri(LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->id(uri); }
const char* unmapUri(LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->uri(id); }

// The one property key the plug-in's state is stored and retrieved under, as an atom string.
constexpr const char STATE_KEY[] = "http://quorvel.com/lv2/vex50#state";

struct StoreCapture {
    UridMap* urids;
    std::string text;
};

// Accepts only the state key with string type and refuses anything else as a bad type; the text is
// cut at the first NUL within size, so a stored terminator is dropped.
LV2_State_Status storeText(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                           uint32_t) {
    auto* c = static_cast<StoreCapture*>(h);
    if (key != c->urids->id(STATE_KEY) || type != c->urids->id(LV2_ATOM__String)) return LV2_STATE_ERR_BAD_TYPE;
    c->text.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
    return LV2_STATE_SUCCESS;
}

struct RetrieveSource {
    UridMap* urids;
    const std::string* text;
};

// Gives the held text for the state key and null for any other key; size counts the terminating
// NUL, and the pointer is into the caller's string, so that string must outlive the restore call.
const void* retrieveText(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
    auto* s = static_cast<RetrieveSource*>(h);
    if (key != s->urids->id(STATE_KEY)) return nullptr;
    *size = s->text->size() + 1;
    *type = s->urids->id(LV2_ATOM__String);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return s->text->c_str();
}

const LV2_State_Interface* stateInterface(LilvInstance* instance) {
    return static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
}

// Port values as lilv's state functions pass them: control ports only.
const void* portValue(const char* symbol, void* data, uint32_t* size, uint32_t* type) {
    auto* rig = static_cast<Rig*>(data);
    const std::string s = symbol;
    // Returning null leaves the latency output and the freewheel input out of the saved state;
    // every other symbol is read as a float through control, which throws for an unknown symbol.
    if (s == "latency" || s == "freewheel") return nullptr;
    *size = sizeof(float);
    *type = rig->urids().id(LV2_ATOM__Float);
    return &rig->control(s);
}

void setPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
    auto* rig = static_cast<Rig*>(data);
    // A value that is not a single 32-bit float atom is ignored, and the control keeps what it
    // had.
    if (size == sizeof(float) && type == rig->urids().id(LV2_ATOM__Float))
        rig->control(symbol) = *static_cast<const float*>(value);
}

}  // namespace

// Both features carry this object as their handle, which is why the map cannot be copied: a copy
// would still point at the original.
UridMap::UridMap() {
    map_ = {this, mapUri};
    unmap_ = {this, unmapUri};
}

LV2_URID UridMap::id(const char* uri) {
    // Ids run from 1 in order of first request, so 0 is never handed out: the first new URI gets
    // 1, the second 2, and asking again returns the same id without growing the list.
    auto [it, added] = ids_.emplace(uri, LV2_URID(uris_.size() + 1));
    if (added) uris_.push_back(uri);
    return it->second;
}

// The inverse of id: 0, or any id not yet handed out, gives null.
const char* UridMap::uri(LV2_URID id) const { return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr; }

// The module stays mapped for the whole test program, as a host keeps a
// plug-in loaded: lilv unloads it with its last instance, and the plug-in's
// process-wide caches must stay reachable for the leak checker.
void keepModuleLoaded(LilvWorld* w) {
    // The handle from dlopen is dropped and never closed, which keeps a reference to the library;
    // only the stereo plug-in's library is kept, and nothing happens if that plug-in is not found.
    LilvNode* uri = lilv_new_uri(w, STEREO);
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), uri);
    lilv_node_free(uri);
    if (!p) return;
    char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(p)), nullptr);
    dlopen(path, RTLD_NOW);
    lilv_free(path);
}

LilvWorld* world() {
    // Built once on the first call, as a function-local static, and never freed; every bundle on
    // the search path is loaded before the module is pinned.
    static LilvWorld* w = [] {
        LilvWorld* made = lilv_world_new();
        lilv_world_load_all(made);
        keepModuleLoaded(made);
        return made;
    }();
    return w;
}

// Null when no loaded plug-in has this URI.
const LilvPlugin* findPlugin(const char* uri) {
    LilvNode* node = lilv_new_uri(world(), uri);
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world()), node);
    lilv_node_free(node);
    return p;
}

std::string nodeText(const LilvNode* node) {
    // Empty for a null node or for a node with no string form.
    const char* s = node ? lilv_node_as_string(node) : nullptr;
    return s ? s : "";
}

Rig::Rig(const char* uri, double rate, uint32_t maxFrames, uint32_t blockLength)
    : Rig(world(), findPlugin(uri), rate, maxFrames, blockLength) {}

Rig::Rig(LilvWorld* world, const LilvPlugin* plugin, double rate, uint32_t maxFrames, uint32_t blockLength)
    : plugin_(plugin), blockLength_(int32_t(blockLength)) {
    // A missing plug-in leaves instance_ null, so ok() is false and the destructor does nothing.
    if (!plugin_) return;
    featureStore_.push_back({LV2_URID__map, urids_.map()});
    featureStore_.push_back({LV2_URID__unmap, urids_.unmap()});
    // The option points at the member blockLength_, and the feature points at options_'s storage,
    // so neither may move after this; the trailing all-zero option ends the list.
    if (blockLength_ > 0) {
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, urids_.id(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                            urids_.id(LV2_ATOM__Int), &blockLength_});
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        featureStore_.push_back({LV2_OPTIONS__options, options_.data()});
    }
    // Addresses are taken only once featureStore_ is complete, since a later push_back could
    // reallocate it and leave them dangling; the list ends with null.
    for (const LV2_Feature& f : featureStore_) features_.push_back(&f);
    features_.push_back(nullptr);
    instance_ = lilv_plugin_instantiate(plugin_, rate, features_.data());
    if (!instance_) return;

    const uint32_t n = lilv_plugin_get_num_ports(plugin_);
    values_.assign(n, 0.0f);
    std::vector<float> defaults(n, 0.0f);
    // Only the defaults are asked for; passing null skips the minimum and maximum.
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    for (uint32_t i = 0; i < n; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
        const std::string symbol = nodeText(lilv_port_get_symbol(plugin_, port));
        symbols_[symbol] = i;
        // Audio ports go to the input or output list in port order, and latency and freewheel get
        // their own floats. Every other port is treated as a control, starts at its default and is
        // connected to its slot in values_, so values_ must not be resized afterwards.
        if (lilv_port_is_a(plugin_, port, audio)) {
            (lilv_port_is_a(plugin_, port, input) ? audioIn_ : audioOut_).push_back(i);
        } else if (symbol == "latency") {
            lilv_instance_connect_port(instance_, i, &latency_);
        } else if (symbol == "freewheel") {
            lilv_instance_connect_port(instance_, i, &freewheel_);
        } else {
            values_[i] = defaults[i];
            lilv_instance_connect_port(instance_, i, &values_[i]);
        }
    }
    lilv_node_free(audio);
    lilv_node_free(input);
    // One buffer of maxFrames frames per audio channel, connected once here; a run must never be
    // given more frames than this.
    in_.assign(audioIn_.size(), std::vector<float>(maxFrames));
    out_.assign(audioOut_.size(), std::vector<float>(maxFrames));
    for (size_t c = 0; c < audioIn_.size(); ++c) lilv_instance_connect_port(instance_, audioIn_[c], in_[c].data());
    for (size_t c = 0; c < audioOut_.size(); ++c)
        lilv_instance_connect_port(instance_, audioOut_[c], out_[c].data());
}

Rig::~Rig() {
    if (!instance_) return;
    // Deactivation happens only after an earlier activate call.
    if (active_) lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
}

// Both lookups throw std::out_of_range for an unknown symbol; an audio port's symbol gives its
// unused slot.
float& Rig::control(const std::string& symbol) { return values_.at(symbols_.at(symbol)); }

void Rig::activate() {
    lilv_instance_activate(instance_);
    active_ = true;
}

void Rig::run(const std::vector<const float*>& input, uint32_t frames) {
    // Copies the first frames samples of each given channel into the connected input buffers;
    // input needs at least as many channels as the plug-in has inputs.
    for (size_t c = 0; c < in_.size(); ++c) std::copy_n(input[c], frames, in_[c].data());
    lilv_instance_run(instance_, frames);
}

std::string Rig::savedStateText() {
    StoreCapture capture{&urids_, {}};
    // Goes straight to the plug-in's state interface with this rig's features; the result is empty
    // if the plug-in stores nothing under the state key.
    stateInterface(instance_)->save(lilv_instance_get_handle(instance_), storeText, &capture, 0, features());
    return capture.text;
}

void Rig::restoreStateText(const std::string& text) {
    RetrieveSource source{&urids_, &text};
    // The plug-in reads the text through source only while this call runs.
    stateInterface(instance_)->restore(lilv_instance_get_handle(instance_), retrieveText, &source, 0, features());
}

}  // namespace lv2test

namespace lv2test {

LilvState* Rig::lilvState() {
    // lilv collects control values through portValue, with this rig as its data, along with the
    // plug-in's own properties; the caller owns the returned state.
    return lilv_state_new_from_instance(plugin_, instance_, urids_.map(), nullptr, nullptr, nullptr, nullptr,
                                        portValue, this, 0, features());
}

// Port values come back through setPortValue into this rig's controls.
void Rig::restore(const LilvState* state) { lilv_state_restore(state, instance_, setPortValue, this, 0, features()); }

}  // namespace lv2test
