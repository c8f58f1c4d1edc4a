#pragma once
// One instance of the plug-in, linked into the fuzz target and created
// through its own clap_entry with a host that offers no extensions, kept for
// the whole fuzzing run, with the checks the targets share.

#include <string>

#include "clap/abi.h"
#include "clap/extensions.h"

namespace vexfuzz {

struct PluginUnderTest {
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
};

// Created on the first call; aborts when the plug-in cannot be created.
const PluginUnderTest& pluginUnderTest();

// Aborts with the message: libFuzzer keeps the input that led here.
[[noreturn]] void fail(const std::string& message);

// Every parameter's value is finite and within its [min, max].
void requireParamsInRange(const PluginUnderTest& put);

// Applies one parameter value the way a host's flush does.
void applyValue(const PluginUnderTest& put, clap_id id, double value);

}  // namespace vexfuzz
