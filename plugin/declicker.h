#pragma once
// The declick fade around a change that switches the whole power stage in or
// out (the signal tap): the old circuit fades out, the change is made in
// silence, the new circuit stays muted while it starts up and then fades in.
// Both ramps are raised cosines. Audio thread only; nothing here allocates.

#include <cstdint>

class Declicker {
public:
    // Starts the 3 ms fade-out; the change is due once fadeOutLeft() is 0.
    void startFadeOut(double sampleRate);
    // At the sample where the change took effect: 30 more muted samples, then
    // the 4 ms fade-in.
    void startFadeIn(double sampleRate);
    // Drops any fade, as a reset does.
    void clear() { fadeLen = fadePos = fadeDir = fadeMute = 0; }

    bool running() const { return fadeDir != 0; }
    // Samples of the fade-out still to run; 0 or less once it is done.
    int64_t fadeOutLeft() const { return int64_t(fadeLen) - fadePos; }
    // The gain of the next sample, given the smoothed output gain; advances
    // the fade. A finished fade-out stays silent until the fade-in starts.
    double gain(double outGain);

private:
    int32_t fadeLen = 0;   // samples in the running ramp
    int32_t fadePos = 0;   // samples of it already applied
    int32_t fadeDir = 0;   // -1 fading out, +1 fading in, 0 no fade
    int32_t fadeMute = 0;  // muted samples left before the fade-in ramp
};
