#pragma once
// A private JACK server for one test program: `jackd -d dummy` at 48 kHz
// and 256 frames under a server name of its own (JACK_DEFAULT_SERVER), so
// that test programs running in parallel never meet; stopped at the end.

#include <jack/jack.h>

#include <string>

namespace livetest {

class JackServer {
public:
    // Starts the server and waits until a client can connect to it.
    explicit JackServer(const std::string& name);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Empty when the server runs, else why not.
    const std::string& problem() const { return problem_; }
    const std::string& name() const { return name_; }
    // Stops the server now (SIGTERM, then waits for it).
    void stop();

private:
    std::string name_;
    std::string problem_;
    std::string log_;
    int pid_ = -1;
};

// The program's own server, started before the first test (its name is put
// in JACK_DEFAULT_SERVER for every client the program starts).
JackServer& sharedServer();

// A server name no other test program uses.
std::string uniqueServerName(const char* what);

// Opens a client of the named server, retrying a bounded number of times
// while the server is still coming up; null when it never answers or when
// the server's process (serverPid, when known) has ended.
jack_client_t* openClient(const std::string& server, const char* name, int serverPid = -1);

#define REQUIRE_JACK()                                                                       \
    do {                                                                                     \
        if (!::livetest::sharedServer().problem().empty())                                   \
            GTEST_SKIP() << ::livetest::sharedServer().problem();                            \
    } while (0)

}  // namespace livetest
