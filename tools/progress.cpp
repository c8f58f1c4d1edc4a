/*
 * Draws a percent bar on stderr. makeProgress decides once whether it is shown, showProgress
 * redraws only when the whole percent changes, and finishProgress ends the line and disables the
 * bar so later calls draw nothing.
 */
#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

namespace vexrender {

namespace {

constexpr double MIN_SECONDS = 3.0;
constexpr int BAR_WIDTH = 40;

}  // namespace

Progress makeProgress(bool quiet, int64_t totalFrames, int sampleRate) {
    Progress progress;
    progress.total = totalFrames;
    // At 48000 Hz the input must exceed 144000 frames.
    progress.enabled = !quiet && isatty(STDERR_FILENO) && totalFrames > MIN_SECONDS * sampleRate;
    return progress;
}

void showProgress(Progress& progress, int64_t done) {
    if (!progress.enabled || progress.total <= 0) return;
    // Integer division truncates: 999 of 1000 frames shows 99%.
    const int percent = static_cast<int>(100 * done / progress.total);
    if (percent == progress.shownPercent) return;
    progress.shownPercent = percent;
    // E.g. 50% fills 20 of the 40 cells.
    const int filled = percent * BAR_WIDTH / 100;
    char bar[BAR_WIDTH + 1];
    for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
    bar[BAR_WIDTH] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    std::fflush(stderr);
}

void finishProgress(Progress& progress) {
    // The newline is written only if a bar was drawn.
    if (progress.enabled && progress.shownPercent >= 0) std::fputc('\n', stderr);
    progress.enabled = false;
}

}  // namespace vexrender
