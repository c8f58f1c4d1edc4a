#pragma once
// --set and --list-params: parameters addressed by name or id, values read
// and shown by the plug-in's own text conversions.

#include <cstdio>
#include <vector>

#include "host/clap_host.h"
#include "tools/render_options.h"

namespace vexrender {

// The parameter a key names: a decimal id, else the exact name, else the
// name ignoring case; null when none matches.
const vexhost::ParamInfo* findParam(const std::vector<vexhost::ParamInfo>& params, const std::string& key);

vexhost::Status applySettings(vexhost::Instance& instance, const std::vector<ParamSetting>& settings);
void printParamList(const vexhost::Instance& instance, std::FILE* out);

}  // namespace vexrender
