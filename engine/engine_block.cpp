#include <algorithm>
#include <cmath>

#include "engine/core_factory.h"
#include "engine/engine.h"

namespace vex {

// The sections always run, so that their state is current when the speaker
// is switched on; switching blends over 20 ms.
// stepMix: the blend's step per sample. The blend is always finite, so the
// plain comparisons of std::min and std::max serve (fmin and fmax are calls).
double Engine::speaker(double y, double stepMix) {
    const double u = cone.run(coil.run(box.run(y)));
    speakerMix = speakerOn ? std::min(1.0, speakerMix + stepMix) : std::max(0.0, speakerMix - stepMix);
    if (speakerMix >= 1.0) return u;
    if (speakerMix <= 0.0) return y;
    return y + (u - y) * speakerMix;
}

void Engine::block(float* buf, int n) {
    if (builder) {
        awaitRequest();
        adoptBuilt();
    }
    if (!cur) {
        for (int i = 0; i < n; ++i) buf[i] = 0.0f;
        return;
    }
    if (awaiting) builder->feed(histTotal, buf, n);
    const int32_t size = int32_t(history.size());
    if (next && warming && pending + n > size) {
        const int32_t excess = pending + n - size;
        histRead = (histRead + excess) % size;
        pending -= excess;
    }
    const double fadeStep = 1.0 / (0.03 * rate);
    const double speakerStep = 1.0 / (0.02 * rate);
    for (int i = 0; i < n; ++i) {
        const float x = std::isfinite(buf[i]) ? buf[i] : 0.0f;
        history[size_t(histWrite)] = x;
        if (++histWrite == size) histWrite = 0;
        if (histFill < size) ++histFill;
        ++histTotal;
        if (next && warming) ++pending;
        double y = sampleThrough(*cur, x);
        if (next && !warming) {
            const double y2 = sampleThrough(*next, x);
            xfade += fadeStep;
            if (xfade >= 1.0) {
                completeSwitch();
                y = y2;
            } else {
                y = (1.0 - xfade) * y + xfade * y2;
            }
        }
        const double out = speaker(y, speakerStep);
        if (!std::isfinite(out)) {
            recover(buf, i, n);
            return;
        }
        // The amplifier's output is taken with the opposite sign of its input.
        buf[i] = float(-out);
    }
    if (next && warming) warmUp(n);
}

// Replays history into the warming core, at most max(2n, 128) samples per
// block, so that the cost of catching up is spread over several blocks.
void Engine::warmUp(int n) {
    const int32_t size = int32_t(history.size());
    const int32_t m = std::min(pending, std::max(2 * n, 128));
    for (int32_t j = 0; j < m; ++j) {
        sampleThrough(*next, history[size_t(histRead)]);
        if (++histRead == size) histRead = 0;
        ++warmed;
        --pending;
    }
    if (pending <= 0) {
        pending = 0;
        warming = false;
    }
}

// A non-finite output means the circuit state has blown up: both cores are
// discarded and one is built afresh from the stored target (on the builder's
// worker when there is one: silence until it arrives); the rest of the block
// is silent.
void Engine::recover(float* buf, int from, int n) {
    retire(cur.release());
    retire(next.release());
    warming = false;
    xfade = 0.0;
    clearSpeaker();
    if (haveTarget) {
        if (builder)
            requestCore(target);
        else
            cur.reset(make(target));
    }
    for (int i = from; i < n; ++i) buf[i] = 0.0f;
}

}  // namespace vex
