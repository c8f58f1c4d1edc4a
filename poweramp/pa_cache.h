#pragma once
// The power amplifier as the nonlinear preamp core holds it, and the
// process-wide cache of settled operating points.
//
// A core built from scratch starts from guessed node voltages and needs 0.6 s
// of simulated time for its supply, coupling capacitors and transformer to
// reach their quiescent state. That settling runs on worker threads and is
// cached by (sample rate, values); the audio thread never settles: it takes a
// cached core, the zero-mismatch fallback or an unsettled core at once.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "poweramp/pa_circuit.h"
#include "circuit/parts.h"

namespace vex {

// The power amplifier's values from the preamp's component values, with the
// given presence (0..1) and mismatch (fraction).
tpa::Vals paVals(const Parts& parts, double presence, double mismatch);

// The values of the stock parts: the one source of the operating points that
// activation and the warm-up thread settle, so that their cache keys equal
// those the cores later ask for.
tpa::Vals defaultPaVals(double presence, double mismatch);

class PaDk {
public:
    double rate = 48000;      // power-amp rate (oversampled, or base rate with eco at 2x)
    double baseRate = 48000;  // host rate: timing of the glide
    tpa::Core core;           // the circuit in use
    tpa::Vals target;         // values last requested
    double presTarget = 0.5;
    double misTarget = 0;
    bool ready = false;       // setTarget has run
    std::int32_t glideCount = 0;  // sample steps since the last glide, counted by the owner
    double ref240 = 0, ref252 = 0, ref260 = 0;  // rail voltages at the adopted operating point

    // Cache key: rate as "%f" text, then the raw bytes of the values with
    // presence replaced by 0.5 (presence does not move the operating point).
    static std::string keyOf(double rate, const tpa::Vals& vals);
    // Whether the cache holds the key (takes mtx()).
    static bool has(double rate, const tpa::Vals& vals);
    // Inserts or overwrites an entry; at 64 entries drops those with mismatch
    // first, then everything. The caller holds mtx().
    static void put(const std::string& key, const tpa::Core& core);
    // A core for these values, settled if possible. settle = false returns at
    // once (cached, zero-mismatch fallback or unsettled, never cached). With
    // an abort flag (workers) concurrent requests for one key settle once, and
    // setting the flag stops within 2048 samples without caching.
    static tpa::Core settled(double rate, const tpa::Vals& vals, bool settle, const std::atomic<bool>* abort);

    static std::map<std::string, tpa::Core>& cache();
    static std::map<std::string, int>& busy();  // key -> workers settling it
    static std::mutex& mtx();

    // Adopts new values: structural changes rebuild at once, presence and
    // mismatch are left to the glide.
    void setTarget(const Parts& parts, double presence, double mismatch);
    // Re-adopts the operating point for the current values.
    void settle();
    // Back to the state this amplifier was adopted at (first setTarget):
    // circuit and solver state copied in place, neither the shared cache nor
    // the heap touched, so the audio thread may call it. Presence and
    // mismatch keep their current values; the state is that of the values
    // adopted, which share the operating point up to the mismatch.
    void restart();
    // One glide step of presence (15 ms) and mismatch (300 ms); the owner
    // calls it once every 256 base-rate samples.
    void glide();
    // One sample: audio input x (volts) and the deviations of the preamp's
    // three rail currents (amperes, "R240", "R252", "R260"). Returns the
    // speaker voltage; railDev receives the three rail voltage deviations from
    // the adopted operating point.
    double run(double x, const double railCurrent[3], double railDev[3]);

private:
    void adoptRailRefs();

    // The state restart() returns to, sized when adopted.
    struct Rest {
        std::vector<double> x, v;
        std::vector<dk::Dev> devs;  // the transformer's flux and hysteresis
        double phase = 0;
        double rail[3] = {0, 0, 0};
    };
    Rest rest;
};

}  // namespace vex
