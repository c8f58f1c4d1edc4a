// Audio ports and configurable-port requests through the module's entry.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/shell/shell_fixture.h"

namespace {

// Bundles an instance's plugin pointer with its audio-ports and configurable-ports tables. Either
// table may be null, so tests assert before using one.
struct Ports {
    const clap_plugin* p;
    const clap_plugin_audio_ports* ap;
    const clap_plugin_configurable_audio_ports* cap;

    // Poisons the struct, then reads port 0 of the given direction. A failed get is recorded by
    // EXPECT, but the struct is still returned.
    clap_audio_port_info info(bool input) const {
        clap_audio_port_info i;
        std::memset(&i, 0x5a, sizeof i);
        EXPECT_TRUE(ap->get(p, 0, input, &i));
        return i;
    }
    bool can(const std::vector<clap_audio_port_configuration_request>& r) const {
        // Passes the list as a pointer and a count; an empty vector sends a count of 0.
        return cap->can_apply_configuration(p, r.data(), uint32_t(r.size()));
    }
    bool apply(const std::vector<clap_audio_port_configuration_request>& r) const {
        return cap->apply_configuration(p, r.data(), uint32_t(r.size()));
    }
};

Ports portsOf(const vexhost::Instance& inst) {
    return {inst.plugin(), inst.extension<clap_plugin_audio_ports>("clap.audio-ports"),
            inst.extension<clap_plugin_configurable_audio_ports>("clap.configurable-audio-ports/1")};
}

// Builds a request with null port_details. A null type leaves the port type to follow from the
// channel count.
clap_audio_port_configuration_request req(bool input, uint32_t port, uint32_t channels, const char* type) {
    return {input, port, channels, type, nullptr};
}

}  // namespace

TEST(Ports, OneStereoPortEachWay) {
    auto inst = shelltest::openPlugin();
    ASSERT_TRUE(inst);
    const Ports ports = portsOf(*inst);
    ASSERT_NE(ports.ap, nullptr);
    for (bool input : {true, false}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(ports.ap->count(ports.p, input), 1u);
        const clap_audio_port_info i = ports.info(input);
        EXPECT_EQ(i.id, 0u);
        EXPECT_STREQ(i.name, input ? "Input" : "Output");
        EXPECT_EQ(i.flags, CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS);
        EXPECT_EQ(i.channel_count, 2u);
        EXPECT_STREQ(i.port_type, "stereo");
        EXPECT_EQ(i.in_place_pair, 0u);  // the other direction's port
        // The name buffer's last byte must be 0 despite the poisoning.
        EXPECT_EQ(i.name[sizeof i.name - 1], 0);
        clap_audio_port_info other;
        // Only index 0 exists in each direction.
        EXPECT_FALSE(ports.ap->get(ports.p, 1, input, &other));
    }
}

TEST(Ports, ConfigurationRequests) {
    auto inst = shelltest::openPlugin();
    ASSERT_TRUE(inst);
    const Ports ports = portsOf(*inst);
    ASSERT_NE(ports.cap, nullptr);
    // Refused: 3 or 0 channels, port index 1, a type that contradicts the count or is unknown, and
    // any list holding one bad request. After each refusal, both ports must still be stereo.
    const std::vector<std::vector<clap_audio_port_configuration_request>> refused = {
        {req(true, 0, 3, nullptr)},
        {req(true, 0, 0, nullptr)},
        {req(false, 1, 2, nullptr)},
        {req(true, 0, 1, "stereo")},
        {req(false, 0, 2, "mono")},
        {req(true, 0, 2, "surround")},
        {req(true, 0, 1, "mono"), req(false, 0, 3, nullptr)},  // one bad request spoils the list
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(ports.can(r));
        EXPECT_FALSE(ports.apply(r));
        EXPECT_EQ(ports.info(true).channel_count, 2u);
        EXPECT_EQ(ports.info(false).channel_count, 2u);
    }
    // An empty list is accepted by both calls.
    EXPECT_TRUE(ports.can({}));
    EXPECT_TRUE(ports.apply({}));

    // Only the input turns mono, and its type follows to mono; the output stays untouched.
    EXPECT_TRUE(ports.can({req(true, 0, 1, nullptr)}));
    ASSERT_TRUE(ports.apply({req(true, 0, 1, nullptr)}));
    EXPECT_EQ(ports.info(true).channel_count, 1u);
    EXPECT_STREQ(ports.info(true).port_type, "mono");
    EXPECT_EQ(ports.info(false).channel_count, 2u);

    // The later request for one direction wins; port_details is not read.
    int details = 0;
    // The output, asked for 1 and then 2 channels, ends at 2, and the non-null port_details is
    // accepted.
    ASSERT_TRUE(ports.apply({req(false, 0, 1, "mono"), {false, 0, 2, "stereo", &details}, req(true, 0, 2, nullptr)}));
    EXPECT_EQ(ports.info(false).channel_count, 2u);
    EXPECT_EQ(ports.info(true).channel_count, 2u);
    // The same direction in reverse order ends at 1, so list order, not the value, decides.
    ASSERT_TRUE(ports.apply({req(false, 0, 2, nullptr), req(false, 0, 1, nullptr)}));
    EXPECT_EQ(ports.info(false).channel_count, 1u);
}
