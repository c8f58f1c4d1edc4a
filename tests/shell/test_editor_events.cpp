// The editor's parameter operations and the queue that carries them to the
// host as value and gesture events.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/plugin.h"

namespace {

// What the host received, one row per event.
struct Seen {
    uint16_t type;
    clap_id param;
    double value;
};

struct Recorder {
    int flushRequests = 0;
    std::vector<Seen> events;
    std::vector<clap_event_param_value> rawValues;
    std::vector<clap_event_param_gesture> rawGestures;
    bool offerParams = true;
};

Recorder* recorderOf(const clap_host* h) { return static_cast<Recorder*>(h->host_data); }

void onRequestFlush(const clap_host* h) { ++recorderOf(h)->flushRequests; }

const clap_host_params HOST_PARAMS = {nullptr, nullptr, onRequestFlush};

const void* hostExt(const clap_host* h, const char* id) {
    return recorderOf(h)->offerParams && !std::strcmp(id, CLAP_EXT_PARAMS) ? &HOST_PARAMS : nullptr;
}

bool push(const clap_output_events* list, const clap_event_header* h) {
    Recorder* r = static_cast<Recorder*>(list->ctx);
    if (h->type == CLAP_EVENT_PARAM_VALUE) {
        const auto* e = reinterpret_cast<const clap_event_param_value*>(h);
        r->rawValues.push_back(*e);
        r->events.push_back({h->type, e->param_id, e->value});
    } else {
        const auto* e = reinterpret_cast<const clap_event_param_gesture*>(h);
        r->rawGestures.push_back(*e);
        r->events.push_back({h->type, e->param_id, 0.0});
    }
    return true;
}

class EditorEvents : public ::testing::Test {
protected:
    void SetUp() override {
        host.host_data = &rec;
        host.get_extension = hostExt;
        pl = makePlugin(&host);
        ASSERT_NE(pl, nullptr);
    }
    void TearDown() override { pl->clapPlugin.destroy(&pl->clapPlugin); }

    // The host's flush: incoming nothing, outgoing into the recorder.
    std::vector<Seen> flush() {
        rec.events.clear();
        const clap_output_events out{&rec, push};
        EXT_PARAMS.flush(&pl->clapPlugin, nullptr, &out);
        return rec.events;
    }

    Recorder rec;
    clap_host host{};
    Plugin* pl = nullptr;
};

constexpr uint16_t V = CLAP_EVENT_PARAM_VALUE;
constexpr uint16_t B = CLAP_EVENT_PARAM_GESTURE_BEGIN;
constexpr uint16_t E = CLAP_EVENT_PARAM_GESTURE_END;

void expectEvents(const std::vector<Seen>& got, const std::vector<Seen>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].type, want[k].type);
        EXPECT_EQ(got[k].param, want[k].param);
        EXPECT_EQ(got[k].value, want[k].value);
    }
}

}  // namespace

TEST_F(EditorEvents, ALoneChangeIsWrappedInAGesture) {
    setParam(*pl, P_TREBLE, 7.0);
    EXPECT_EQ(rec.flushRequests, 1);
    EXPECT_EQ(getParam(*pl, P_TREBLE), 7.0);
    expectEvents(flush(), {{B, P_TREBLE, 0}, {V, P_TREBLE, 7.0}, {E, P_TREBLE, 0}});
    // The queue is empty afterwards.
    EXPECT_TRUE(flush().empty());
}

TEST_F(EditorEvents, EventRecordsHaveTheHostLayout) {
    setParam(*pl, P_INST_LEVEL, 250.0);
    flush();
    ASSERT_EQ(rec.rawValues.size(), 1u);
    const clap_event_param_value& v = rec.rawValues[0];
    EXPECT_EQ(v.header.size, 56u);
    EXPECT_EQ(v.header.time, 0u);
    EXPECT_EQ(v.header.space_id, 0);
    EXPECT_EQ(v.header.flags, 0u);
    EXPECT_EQ(v.cookie, nullptr);
    EXPECT_EQ(v.note_id, -1);
    EXPECT_EQ(v.port_index, -1);
    EXPECT_EQ(v.channel, -1);
    EXPECT_EQ(v.key, -1);
    ASSERT_EQ(rec.rawGestures.size(), 2u);
    EXPECT_EQ(rec.rawGestures[0].header.size, 20u);
    EXPECT_EQ(rec.rawGestures[0].param_id, 17u);
}

TEST_F(EditorEvents, DragInsideAGestureSendsValuesOnly) {
    gesture(*pl, P_TREBLE, true);
    setParam(*pl, P_TREBLE, 6.0);
    setParam(*pl, P_TREBLE, 6.5);
    setParam(*pl, P_TREBLE, 6.5);  // unchanged: nothing
    gesture(*pl, P_TREBLE, false);
    EXPECT_EQ(rec.flushRequests, 4);
    expectEvents(flush(), {{B, P_TREBLE, 0}, {V, P_TREBLE, 6.0}, {V, P_TREBLE, 6.5}, {E, P_TREBLE, 0}});
    // A change on another parameter during a gesture gets its own wrapping.
    gesture(*pl, P_TREBLE, true);
    setParam(*pl, P_MIDDLE, 2.0);
    expectEvents(flush(), {{B, P_TREBLE, 0}, {B, P_MIDDLE, 0}, {V, P_MIDDLE, 2.0}, {E, P_MIDDLE, 0}});
}

TEST_F(EditorEvents, GestureRules) {
    // A new gesture closes the open one, even on the same parameter.
    gesture(*pl, P_TREBLE, true);
    gesture(*pl, P_MIDDLE, true);
    gesture(*pl, P_MIDDLE, true);
    expectEvents(flush(), {{B, P_TREBLE, 0}, {E, P_TREBLE, 0}, {B, P_MIDDLE, 0}, {E, P_MIDDLE, 0}, {B, P_MIDDLE, 0}});
    // Ending a gesture that is not open does nothing, not even a flush request.
    const int before = rec.flushRequests;
    gesture(*pl, P_TREBLE, false);
    EXPECT_EQ(rec.flushRequests, before);
    EXPECT_TRUE(flush().empty());
    // Indices outside the table are ignored at both ends.
    for (int i : {-1, int(N_PARAMS), 1000}) {
        gesture(*pl, i, true);
        gesture(*pl, i, false);
        setParam(*pl, i, 1.0);
    }
    EXPECT_EQ(rec.flushRequests, before);
    EXPECT_TRUE(flush().empty());
    EXPECT_EQ(getParam(*pl, N_PARAMS), 0.0);
}

TEST_F(EditorEvents, UnchangedValueSendsNothing) {
    setParam(*pl, P_VOLUME1, 5.5);   // the default
    setParam(*pl, P_VOLUME1, 99.0);  // clamped to 10
    setParam(*pl, P_VOLUME1, 10.0);  // equal to the clamped value
    EXPECT_EQ(rec.flushRequests, 1);
    expectEvents(flush(), {{B, P_VOLUME1, 0}, {V, P_VOLUME1, 10.0}, {E, P_VOLUME1, 0}});
    setParam(*pl, P_VOLUME2, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(getParam(*pl, P_VOLUME2), 10.0);
}

TEST_F(EditorEvents, FlushWithoutOutputListDropsTheQueue) {
    setParam(*pl, P_TREBLE, 1.0);
    EXT_PARAMS.flush(&pl->clapPlugin, nullptr, nullptr);
    EXPECT_TRUE(flush().empty());
}

TEST_F(EditorEvents, ProcessDrainsTheQueueEvenWhenInactive) {
    setParam(*pl, P_TREBLE, 1.0);
    rec.events.clear();
    const clap_output_events out{&rec, push};
    clap_process pr{};
    pr.frames_count = 16;
    pr.out_events = &out;
    EXPECT_EQ(pl->clapPlugin.process(&pl->clapPlugin, &pr), CLAP_PROCESS_CONTINUE);
    expectEvents(rec.events, {{B, P_TREBLE, 0}, {V, P_TREBLE, 1.0}, {E, P_TREBLE, 0}});
}

TEST_F(EditorEvents, HostWithoutParamsExtension) {
    rec.offerParams = false;
    setParam(*pl, P_TREBLE, 1.0);
    gesture(*pl, P_TREBLE, true);
    EXPECT_EQ(rec.flushRequests, 0);
    expectEvents(flush(), {{B, P_TREBLE, 0}, {V, P_TREBLE, 1.0}, {E, P_TREBLE, 0}, {B, P_TREBLE, 0}});
}

TEST_F(EditorEvents, PeakResetAndStatusLine) {
    pl->inputPeak.store(0.5);
    resetPeak(*pl);
    EXPECT_EQ(pl->inputPeak.load(), 0.0);
    EXPECT_TRUE(pl->peakReset.load());
    pl->statusText = "2x · 48 kHz";
    EXPECT_EQ(statusLine(*pl), "2x · 48 kHz");
}

// The audio thread only tries the queue's lock: while the editor holds it,
// the block goes on without the editor's events, which leave with the next.
TEST_F(EditorEvents, DrainingNeverWaitsForTheEditor) {
    setParam(*pl, P_TREBLE, 7.0);
    std::promise<void> locked, release;
    std::thread editor([&] {
        std::lock_guard<std::mutex> hold(pl->eventMutex);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    rec.events.clear();
    const clap_output_events out{&rec, push};
    emit_gui(*pl, &out);  // would deadlock if it waited
    EXPECT_TRUE(rec.events.empty());
    release.set_value();
    editor.join();
    emit_gui(*pl, &out);
    expectEvents(rec.events, {{B, P_TREBLE, 0}, {V, P_TREBLE, 7.0}, {E, P_TREBLE, 0}});
}

// The queue has a fixed capacity (nothing is allocated while the editor
// holds the lock); when a host neither processes nor flushes, new changes are
// dropped whole, so that every gesture the host sees is closed.
TEST_F(EditorEvents, AFullQueueDropsWholeGestures) {
    for (int k = 0; k < 400; ++k) setParam(*pl, P_TREBLE, k % 2 ? 3.0 : 4.0);
    const std::vector<Seen> got = flush();
    ASSERT_EQ(got.size() % 3, 0u);
    EXPECT_GE(got.size(), 300u);
    for (size_t k = 0; k < got.size(); k += 3) {
        EXPECT_EQ(got[k].type, B) << k;
        EXPECT_EQ(got[k + 1].type, V) << k;
        EXPECT_EQ(got[k + 2].type, E) << k;
    }
    setParam(*pl, P_MIDDLE, 2.0);
    expectEvents(flush(), {{B, P_MIDDLE, 0}, {V, P_MIDDLE, 2.0}, {E, P_MIDDLE, 0}});
}
