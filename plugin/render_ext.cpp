#include "plugin/plugin.h"

// The render extension. A host's bounce asks for offline rendering: the
// process calls then come as fast as the plug-in goes, and every core switch
// (oversampling, channel, valves, jack, distortion) completes inside the
// call that brings it, so the render sounds the same in every run. Real-time
// rendering keeps the switch on the engines' workers while the old core
// plays on. The audio thread reads the mode at each block start.

namespace {

// The plug-in keeps up with real time on its own workers; it asks nothing
// of a host that never renders offline.
bool rnd_has_hard_realtime_requirement(const clap_plugin*) { return false; }

bool rnd_set(const clap_plugin* p, clap_plugin_render_mode mode) {
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE) return false;
    self(p).offline.exchange(mode == CLAP_RENDER_OFFLINE);
    return true;
}

}  // namespace

const clap_plugin_render EXT_RENDER = {rnd_has_hard_realtime_requirement, rnd_set};
