#pragma once
// Event lists in the shape the plug-in reads and writes them.

#include "host/clap_host.h"

namespace vexhost {

// The list reads the caller's vector in place; it must outlive the list.
clap_input_events inputList(const std::vector<EventBytes>& events);

// Every event the plug-in pushes is copied into sink.
clap_output_events outputList(std::vector<OutputEvent>& sink);

}  // namespace vexhost
