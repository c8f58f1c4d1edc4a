/*
 * Declares the static callbacks a plug-in reaches through the clap_host that makeHost builds for
 * one Instance. Instance's constructor calls makeHost with itself. Each callback then gets only
 * the clap_host pointer, so whatever instance state it touches has to be reachable from that
 * structure.
 */
#pragma once
// The functions behind the host structure each instance hands to its plug-in.

#include "host/clap_host.h"

namespace vexhost {

struct HostCallbacks {
    // Called from Instance's member initialiser, so the host exists before createInstance hands
    // its address to create_plugin.
    static clap_host makeHost(Instance* instance);

    static const void* getExtension(const clap_host* host, const char* id);
    static void requestRestart(const clap_host* host);
    static void requestProcess(const clap_host* host);
    static void requestCallback(const clap_host* host);

    static void paramsRescan(const clap_host* host, clap_param_rescan_flags flags);
    static void paramsClear(const clap_host* host, clap_id paramId, clap_param_clear_flags flags);
    static void paramsRequestFlush(const clap_host* host);

    static void presetLoadError(const clap_host* host, uint32_t kind, const char* location, const char* loadKey,
                                int32_t osError, const char* message);
    static void presetLoaded(const clap_host* host, uint32_t kind, const char* location, const char* loadKey);

    static bool registerTimer(const clap_host* host, uint32_t periodMs, clap_id* timerId);
    static bool unregisterTimer(const clap_host* host, clap_id timerId);

    static bool requestExec(const clap_host* host, uint32_t numTasks);
    static void execTask(void* context, uint32_t index);
};

}  // namespace vexhost
