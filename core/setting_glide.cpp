/*
 * Steps the listed members of a working setting toward the requested ones once per block, and
 * gives the per-block factor.
 */
#include "core/setting_glide.h"

#include <cmath>

namespace vex {

namespace {

// The glided members, in the order they are stepped.
constexpr double Setting::*GLIDED[13] = {
    &Setting::vol1,     &Setting::vol2,     &Setting::treble,    &Setting::bass, &Setting::middle,
    &Setting::master,   &Setting::level1,   &Setting::midBoost,  &Setting::topBoost,
    &Setting::bassBoost, &Setting::late,    &Setting::soft,      &Setting::bassMod,
};

}  // namespace

bool glideSettings(Setting& work, const Setting& req, double a) {
    bool changed = false;
    for (auto m : GLIDED) {
        const double diff = req.*m - work.*m;
        if (diff == 0.0) continue;
        // Within 1e-5 the value snaps to the request, so the glide ends exactly and later calls
        // report no change.
        work.*m = std::fabs(diff) > 1e-5 ? work.*m + diff * (1.0 - a) : req.*m;
        changed = true;
    }
    return changed;
}

// At 48 kHz: 256 / 720 = 0.356, exp(-0.356) = 0.70, so each step closes about 30 percent of the
// gap.
double glideFactor(double fs) { return std::exp(-256.0 / (0.015 * fs)); }

}  // namespace vex
