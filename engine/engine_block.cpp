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
    const int count = begin(buf, n);
    for (int k = 0; k < count; ++k) runTask(k);
    finish(buf, n);
}

void Engine::reserve(int n) {
    const size_t size = size_t(std::max(n, 0));
    if (tasks.input.size() >= size) return;
    tasks.input.assign(size, 0.0f);
    tasks.heard.assign(size, 0.0);
    tasks.incoming.assign(size, 0.0);
}

int Engine::begin(float* buf, int n) {
    if (builder) {
        awaitRequest();
        adoptBuilt();
    }
    tasks.count = 0;
    if (!cur) return 0;
    if (awaiting) builder->feed(histTotal, buf, n);
    reserve(n);
    const int32_t size = int32_t(history.size());
    if (next && warming && pending + n > size) {
        const int32_t excess = pending + n - size;
        histRead = (histRead + excess) % size;
        pending -= excess;
    }
    takeInput(buf, n);
    tasks.n = n;
    tasks.heardFrames = next && !warming ? framesBeforeSwitch(n) : n;
    // A new core replays history, at most max(2n, 128) samples per block,
    // so that the cost of catching up is spread over several blocks.
    tasks.replay = next && warming ? std::min(pending, std::max(2 * n, 128)) : 0;
    tasks.count = next ? 2 : 1;
    return tasks.count;
}

// Non-finite input becomes silence before it reaches a core or the history.
void Engine::takeInput(const float* buf, int n) {
    const int32_t size = int32_t(history.size());
    for (int i = 0; i < n; ++i) {
        const float x = std::isfinite(buf[i]) ? buf[i] : 0.0f;
        tasks.input[size_t(i)] = x;
        history[size_t(histWrite)] = x;
        if (++histWrite == size) histWrite = 0;
        if (histFill < size) ++histFill;
        ++histTotal;
        if (next && warming) ++pending;
    }
}

// The samples the outgoing core still plays: the cross-fade (the same sum
// finish makes) ends at the sample where it reaches 1, after which the
// incoming core alone is heard.
int Engine::framesBeforeSwitch(int n) const {
    const double fadeStep = 1.0 / (0.03 * rate);
    double x = xfade;
    for (int i = 0; i < n; ++i) {
        x += fadeStep;
        if (x >= 1.0) return i + 1;
    }
    return n;
}

void Engine::runTask(int k) {
    if (k == 0) {
        for (int i = 0; i < tasks.heardFrames; ++i) tasks.heard[size_t(i)] = sampleThrough(*cur, tasks.input[size_t(i)]);
    } else if (warming) {
        replayHistory(*next);
    } else {
        for (int i = 0; i < tasks.n; ++i) tasks.incoming[size_t(i)] = sampleThrough(*next, tasks.input[size_t(i)]);
    }
}

// The warming core's output is not heard: only its state matters.
void Engine::replayHistory(CoreBase& core) const {
    const int32_t size = int32_t(history.size());
    int32_t at = histRead;
    for (int32_t j = 0; j < tasks.replay; ++j) {
        sampleThrough(core, history[size_t(at)]);
        if (++at == size) at = 0;
    }
}

void Engine::finish(float* buf, int n) {
    if (!cur) {
        for (int i = 0; i < n; ++i) buf[i] = 0.0f;
        return;
    }
    const double fadeStep = 1.0 / (0.03 * rate);
    const double speakerStep = 1.0 / (0.02 * rate);
    const double* heard = tasks.heard.data();
    for (int i = 0; i < n; ++i) {
        double y = heard[i];
        if (next && !warming) {
            const double y2 = tasks.incoming[size_t(i)];
            xfade += fadeStep;
            if (xfade >= 1.0) {
                completeSwitch();
                heard = tasks.incoming.data();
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
    if (next && warming) endReplay();
}

void Engine::endReplay() {
    const int32_t size = int32_t(history.size());
    histRead = (histRead + tasks.replay) % size;
    warmed += tasks.replay;
    pending -= tasks.replay;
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
