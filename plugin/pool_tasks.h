#pragma once
// The engines' core tasks of one block, run through the host's thread pool
// ("clap.thread-pool") where it offers one, else one after the other on the
// audio thread. The engines plan the tasks (Engine::begin) and combine their
// outputs (Engine::finish) on the audio thread; a task touches only its own
// core and output buffer, so the output is the same wherever the tasks ran.
#include <cstdint>

#include "clap/extensions.h"
#include "engine/engine.h"

// Audio thread: the list is filled and run inside one process call. The
// host's threads read it only between request_exec's call and its return.
struct PoolTasks {
    struct Task {
        vex::Engine* engine;
        int index;
    };
    // Two engines, each with the core heard and the incoming one.
    Task list[4] = {};
    uint32_t count = 0;

    // Adds the engine's tasks for the block it has begun.
    void add(vex::Engine& engine, int tasks);
    // Runs every task added and empties the list: through the host's pool
    // when it offers one and there is more than one task, else (or when the
    // host declines) in order on the calling thread.
    void run(const clap_host_thread_pool* pool, const clap_host* host);
    void runOne(uint32_t index) const;
};

// The host's thread pool, or null; asked once at init.
const clap_host_thread_pool* hostThreadPool(const clap_host* host);

extern const clap_plugin_thread_pool EXT_THREAD_POOL;
