// Helper of the live program test (not a test itself): a dummy JACK server
// whose sample rate changes while it runs, which jackd's dummy backend
// cannot do.
//   jack_rate_server NAME RATE...
// runs the server NAME in this process (JACK's server library) at the first
// rate, 256 frames a period, and prints "ready". Each SIGUSR1 moves it to
// the next rate by the server's master switch: a new dummy driver at that
// rate takes over, and the server tells every client the new rate before it
// prints "rate R". SIGTERM or SIGINT stops the server and ends the program.

#include <jack/control.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

jackctl_parameter_t* parameter(const JSList* list, const char* name) {
    for (; list; list = list->next) {
        auto* p = static_cast<jackctl_parameter_t*>(list->data);
        if (std::strcmp(jackctl_parameter_get_name(p), name) == 0) return p;
    }
    return nullptr;
}

bool setNumber(const JSList* list, const char* name, uint32_t number) {
    jackctl_parameter_value value{};
    value.ui = number;
    jackctl_parameter_t* p = parameter(list, name);
    return p && jackctl_parameter_set_value(p, &value);
}

jackctl_driver_t* dummyDriver(jackctl_server_t* server) {
    for (const JSList* d = jackctl_server_get_drivers_list(server); d; d = d->next) {
        auto* driver = static_cast<jackctl_driver_t*>(d->data);
        if (std::strcmp(jackctl_driver_get_name(driver), "dummy") == 0) return driver;
    }
    return nullptr;
}

int fail(const char* what) {
    std::fprintf(stderr, "jack_rate_server: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: jack_rate_server NAME RATE...");
    std::vector<uint32_t> rates;
    for (int i = 2; i < argc; ++i) rates.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));

    // The signals are waited for here, never delivered: blocked before the
    // server's threads start, so they inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    jackctl_server_t* server = jackctl_server_create2(nullptr, nullptr, nullptr);
    if (!server) return fail("cannot create the server");
    jackctl_parameter_value name{};
    std::snprintf(name.str, sizeof name.str, "%s", argv[1]);
    jackctl_parameter_t* serverName = parameter(jackctl_server_get_parameters(server), "name");
    jackctl_driver_t* dummy = dummyDriver(server);
    const JSList* settings = dummy ? jackctl_driver_get_parameters(dummy) : nullptr;
    if (!serverName || !jackctl_parameter_set_value(serverName, &name) || !setNumber(settings, "rate", rates[0]) ||
        !setNumber(settings, "period", 256))
        return fail("no dummy driver to set up");
    if (!jackctl_server_open(server, dummy) || !jackctl_server_start(server)) return fail("the server did not start");
    std::printf("ready\n");
    std::fflush(stdout);

    size_t next = 1;
    for (int sig = 0; sigwait(&signals, &sig) == 0 && sig == SIGUSR1;) {
        if (next == rates.size()) continue;
        const uint32_t rate = rates[next++];
        if (!setNumber(settings, "rate", rate) || !jackctl_server_switch_master(server, dummy))
            std::printf("refused %u\n", rate);
        else
            std::printf("rate %u\n", rate);
        std::fflush(stdout);
    }
    jackctl_server_stop(server);
    jackctl_server_close(server);
    jackctl_server_destroy(server);
    return 0;
}
