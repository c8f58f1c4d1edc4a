// vex-live: the amp as a JACK client, with its editor in a window, a foot
// controller on its MIDI input and honest real-time figures.

#include <cstdio>

#include "live/live_app.h"

int main(int argc, char** argv) {
    vexlive::LiveOptions options;
    if (vexhost::Status s = vexlive::parseLiveArguments(argc, argv, options); !s) {
        std::fprintf(stderr, "vex-live: %s\n", s.message.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(vexlive::liveUsageText(), stdout);
        return 0;
    }
    return vexlive::runLive(options);
}
