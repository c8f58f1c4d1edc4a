#include "plugin/pool_tasks.h"

#include <iterator>

#include "dk/denormals.h"
#include "plugin/plugin.h"

void PoolTasks::add(vex::Engine& engine, int tasks) {
    for (int k = 0; k < tasks && count < std::size(list); ++k) list[count++] = {&engine, k};
}

void PoolTasks::runOne(uint32_t index) const { list[index].engine->runTask(list[index].index); }

void PoolTasks::run(const clap_host_thread_pool* pool, const clap_host* host) {
    const bool pooled = count > 1 && pool && pool->request_exec && pool->request_exec(host, count);
    if (!pooled)
        for (uint32_t k = 0; k < count; ++k) runOne(k);
    count = 0;
}

const clap_host_thread_pool* hostThreadPool(const clap_host* host) {
    if (!host || !host->get_extension) return nullptr;
    return static_cast<const clap_host_thread_pool*>(host->get_extension(host, CLAP_EXT_THREAD_POOL));
}

namespace {

// A host thread runs the cores with the audio thread's floating-point mode:
// denormals flushed, or the output would depend on where a task ran.
void pool_exec(const clap_plugin* p, uint32_t taskIndex) {
    const Plugin& pl = self(p);
    if (taskIndex >= pl.poolTasks.count) return;
    dk::ScopedFlushDenormals ftz;
    pl.poolTasks.runOne(taskIndex);
}

}  // namespace

const clap_plugin_thread_pool EXT_THREAD_POOL = {pool_exec};
