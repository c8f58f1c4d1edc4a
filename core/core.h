#pragma once
// The interface of an amp core: the object an engine feeds sample by sample.
// Two kinds exist, the nonlinear core (valves solved by Newton iteration) and
// the linear core (valves replaced by their small-signal models). The engine
// owns cores through this interface and decides by isNl/osOf/lowOf/chOf/ecoOf
// whether a new target can be handed to the running core.
#include <cstdint>
#include <vector>

#include "circuit/target.h"

namespace vex {

class CoreBase {
public:
    virtual ~CoreBase() = default;

    // Take new parameters (settings glide in tick, circuit changes rebuild).
    virtual void setTarget(const Target& target) = 0;
    // Housekeeping once per input sample, before step (gliding of settings).
    virtual void tick() = 0;
    // One input sample in full-scale units in, one output sample out.
    virtual double step(double x) = 0;
    // 1 for the nonlinear core, 0 for the linear core.
    virtual int isNl() const = 0;
    // Oversampling factor in use.
    virtual int osOf() const = 0;
    // The LOW input jack is in use (working lowIn > 0.5).
    virtual bool lowOf() const = 0;
    // 1 for channel "Preamp 1", 2 for "Preamp 2".
    virtual int chOf() const = 0;
    // Eco mode (power amplifier at the base rate); off unless a core says so.
    virtual int ecoOf() const { return 0; }
    // A new, independent deep copy of this core.
    virtual CoreBase* clone() const = 0;
    // Becomes a copy of other, a core of the same kind built for the same
    // circuit, in this core's own storage: nothing is allocated while the
    // two have the same shapes (the audio thread copies one channel's core
    // into the other's this way).
    virtual void assign(const CoreBase& other) = 0;

    // Alignment delay line, sized and run by the engine so that every kind
    // of core is heard with the same latency.
    std::vector<double> delay;
    int delayPos = 0;

    // The build request this core answers (engines that build on a worker
    // discard answers to requests they have since replaced).
    std::uint32_t ticket = 0;
    // The first of its engine's input samples (counted from the engine's
    // start) that a core built on a worker has not been fed: the engine
    // replays the input from there before the core is heard.
    std::int64_t liveFrom = 0;

    // Stage drive of V101A, V101B, V102A, V102B, V103B, refreshed by step.
    double drive[5] = {0, 0, 0, 0, 0};
};

}  // namespace vex
