#pragma once
// A one-line progress bar on stderr for long renders.

#include <cstdint>

namespace vexrender {

struct Progress {
    bool enabled = false;
    int64_t total = 0;
    int shownPercent = -1;
};

// Shown only on a terminal, when not asked to be quiet and for inputs longer
// than a few seconds.
Progress makeProgress(bool quiet, int64_t totalFrames, int sampleRate);
void showProgress(Progress& progress, int64_t done);
void finishProgress(Progress& progress);

}  // namespace vexrender
