#pragma once
// vex-live from its command line to its exit status.

#include "live/live_options.h"

namespace vexlive {

// 0 after a normal end (window closed, signal, --seconds), 1 when it cannot
// start or save, 3 when the JACK server went away.
int runLive(const LiveOptions& options);

}  // namespace vexlive
