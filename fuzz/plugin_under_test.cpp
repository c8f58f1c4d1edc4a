/*
 * Creates the single plug-in instance the fuzz targets share, and the checks they run on it.
 * create() initialises the linked-in clap_entry, asks its factory for the plug-in of descriptor 0
 * under a host whose get_extension returns null and whose requests do nothing, then looks up the
 * params and state extensions. pluginUnderTest() keeps that result in a function-local static, so
 * creation runs once per process. The range check and applyValue reach the plug-in only through
 * the params extension.
 */
#include "fuzz/plugin_under_test.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/clap_host.h"
#include "host/event_lists.h"

extern "C" const clap_plugin_entry clap_entry;

namespace vexfuzz {

namespace {

const void* noExtension(const clap_host*, const char*) { return nullptr; }
void noRequest(const clap_host*) {}

// host_data is null and the three request callbacks ignore their call, so the plug-in's requests
// have no effect.
const clap_host HOST = {CLAP_VERSION, nullptr,       "vex-fuzz", "", "", "1", noExtension, noRequest, noRequest,
                        noRequest};

PluginUnderTest create() {
    // The module is linked in rather than loaded from a file, so init gets an empty path.
    if (!clap_entry.init("")) fail("clap_entry.init failed");
    const auto* factory = static_cast<const clap_plugin_factory*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory) fail("no plug-in factory");
    const clap_plugin* plugin = factory->create_plugin(factory, &HOST, factory->get_plugin_descriptor(factory, 0)->id);
    if (!plugin || !plugin->init(plugin)) fail("the plug-in could not be created");
    PluginUnderTest put;
    put.plugin = plugin;
    put.params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    put.state = static_cast<const clap_plugin_state*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    if (!put.params || !put.state) fail("params or state extension missing");
    return put;
}

}  // namespace

const PluginUnderTest& pluginUnderTest() {
    // The static is initialised on the first call only; a failure inside create() aborts before
    // anything is stored.
    static const PluginUnderTest put = create();
    return put;
}

void fail(const std::string& message) {
    std::fprintf(stderr, "property violated: %s\n", message.c_str());
    std::abort();
}

void requireParamsInRange(const PluginUnderTest& put) {
    const uint32_t count = put.params->count(put.plugin);
    for (uint32_t i = 0; i < count; ++i) {
        clap_param_info info{};
        double value = 0.0;
        // get_info takes the index i, but get_value takes the id from that info, so the message
        // for an unreadable parameter names the index.
        if (!put.params->get_info(put.plugin, i, &info) || !put.params->get_value(put.plugin, info.id, &value))
            fail("parameter " + std::to_string(i) + " cannot be read");
        // The isfinite test comes first because NaN compares false against both bounds and would
        // pass the range test.
        if (!std::isfinite(value) || value < info.min_value || value > info.max_value)
            fail("parameter " + std::to_string(info.id) + " = " + std::to_string(value) + " outside its range");
    }
}

void applyValue(const PluginUnderTest& put, clap_id id, double value) {
    // One value event at frame 0, with note id, port, channel and key all -1.
    const std::vector<vexhost::EventBytes> events = {vexhost::paramValueEvent(0, id, value)};
    const clap_input_events in = vexhost::inputList(events);
    put.params->flush(put.plugin, &in, nullptr);
}

}  // namespace vexfuzz
