// Steady-state processing allocates nothing: not in mono, not in stereo,
// not with host events or parameter changes that retarget the amp, not
// with 64-bit buffers.

#include <gtest/gtest.h>

#include "tests/shell/shell_rig.h"
#include "tests/support/alloc_counter.h"

using shelltest::EventList;
using shelltest::Rig;

TEST(Realtime, SteadyProcessingDoesNotAllocate) {
    Rig rig(48000.0, 256);
    // Knobs that retarget the amp without recompiling a circuit (a tone
    // control glides through recompiled sections, which may allocate).
    EventList knob;
    knob.add(P_INST_LEVEL, 200.0);
    knob.add(P_OUTPUT_LEVEL, -6.0);
    knob.add(N_PARAMS, 1.0);
    rig.fill(0, 0.2f);
    rig.fill(1, -0.1f);
    // Warm up: first target, second engine seeded. The background settling
    // of power-amp operating points would be counted too: stop it.
    for (int b = 0; b < 4; ++b) rig.process(256);
    joinWorkers(rig.pl());

    vextest::AllocationScope scope;
    for (int b = 0; b < 200; ++b) {
        rig.in(0)[size_t(b)] = 0.3f;
        rig.process(b % 3 == 0 ? 256 : 100, b % 50 == 0 ? &knob.list : nullptr);
    }
    // Identical channels: back to one engine once they converge.
    rig.fill(1, 0.2f);
    rig.fill(0, 0.2f);
    for (int b = 0; b < 600 && !rig.pl().monoMode; ++b) rig.process(256);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(rig.pl().monoMode);
}

TEST(Realtime, SixtyFourBitBuffersDoNotAllocate) {
    Rig rig(48000.0, 128);
    std::vector<double> l(128, 0.25), r(128, 0.5), ol(128), orr(128);
    double* in[2] = {l.data(), r.data()};
    double* out[2] = {ol.data(), orr.data()};
    clap_audio_buffer ib{}, ob{};
    ib.data64 = in;
    ib.channel_count = 2;
    ob.data64 = out;
    ob.channel_count = 2;
    clap_process pr{};
    pr.frames_count = 128;
    pr.audio_inputs = &ib;
    pr.audio_inputs_count = 1;
    pr.audio_outputs = &ob;
    pr.audio_outputs_count = 1;
    const clap_plugin* p = rig.plugin();
    for (int b = 0; b < 3; ++b) p->process(p, &pr);
    joinWorkers(rig.pl());
    vextest::AllocationScope scope;
    for (int b = 0; b < 100; ++b) p->process(p, &pr);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_NE(orr[5], ol[5]);
}
