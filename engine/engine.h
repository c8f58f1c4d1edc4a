#pragma once
// One audio channel of the amp. The engine owns the core whose output is
// heard and, during a switch, the incoming one; it decides per target whether
// the running core can be retargeted or a new core must be built, warms a new
// core up on the last 150 ms of input so that it enters settled, cross-fades
// to it over 30 ms, gives every core kind the same latency, runs the speaker
// and recovers from a numerical blow-up. Used by one thread at a time (the
// host's audio thread once the plug-in is active); it has no locks.
//
// Without a builder the engine builds cores where it is called (tests,
// offline tools). With one (startBuilder, on the main thread) every core
// after the first is built on the builder's worker: a switch asks for the
// core and the current one keeps playing until it arrives at a block start.
// The worker has warmed it up on the history and, where it can keep up, run
// it on the input that came in meanwhile; the engine replays the samples it
// still missed, then cross-fades. Cores let go of are retired to the worker, so the audio
// thread neither allocates nor frees.
//
// Offline (a bounce, where the host waits for every block however long it
// takes), the engine waits for the worker instead: a requested core is taken
// at the start of the next block it processes (in the process call that
// brought the change), in step with the input, so the cross-fade starts at
// the same sample in every render, and its power
// amplifier starts from a settled operating point, never from whatever the
// activation's workers had settled so far.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core_builder.h"
#include "engine/speaker_filter.h"
#include "core/core.h"
#include "circuit/target.h"

namespace vex {

class Engine {
public:
    explicit Engine(double rate);
    // A complete, independent copy: cores cloned, history and filters copied.
    Engine(const Engine& other);
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    // Main thread, after the first target: from now on cores are built on a
    // worker of this engine's own.
    void startBuilder();
    // Becomes a complete copy of other (cores cloned) while keeping its own
    // builder; the cores it held are retired.
    void seedFrom(const Engine& other);
    // Audio thread: becomes a copy of other without allocating, by copying
    // other's core into this engine's own core of the same circuit. False,
    // with nothing changed, while either engine is switching cores or this
    // one's core is not (yet) built for other's circuit; an engine that is
    // to mirror another follows its targets and calls keepUp meanwhile.
    bool mirror(const Engine& other);
    // For an engine not heard (the second channel while the input is mono):
    // a core its worker has built is taken at once, with no warm-up or
    // cross-fade, and a switch left over from when it was heard ends.
    void keepUp();
    // Not on the audio thread (tests, tools): blocks until the worker has
    // answered every request; the core is taken at the next block.
    void awaitBuilder();

    // Adopts a target: retargets the running core or starts a core switch.
    void setTarget(const Target& t);
    // Processes n samples in place: begin, every task, finish.
    void block(float* buf, int n);
    // The same block in three steps, so that a host's threads can run the
    // cores of both engines side by side. begin (audio thread) takes the
    // input into the history and returns how many core tasks the block has
    // (0 to 2: the core heard; the incoming core live during a cross-fade or
    // replaying the history while it warms up). runTask(k) runs task k: it
    // touches its own core and its own output buffer and reads the history
    // and the block's input, so the tasks of one block (and of other
    // engines) may run on any threads at once; each runs exactly once.
    // finish (audio thread) cross-fades, runs the speaker and writes buf.
    // The result does not depend on where or in which order the tasks ran.
    int begin(float* buf, int n);
    void runTask(int k);
    void finish(float* buf, int n);
    // Sizes the task buffers for blocks of up to n samples (activation);
    // a longer block grows them on the audio thread.
    void reserve(int n);
    // Returns to a settled state without changing the target; a switch in
    // progress completes at once.
    void reset();
    // Reads and clears the stage drive meters of the active core (the
    // incoming one during a switch); zeros without a core.
    void meters(double out[5]);
    // A core exists (a target has been set).
    bool hasCore() const { return cur != nullptr; }
    // A core switch (warm-up or cross-fade) is in progress.
    // (A requested core not yet arrived counts as a switch.)
    bool switching() const { return next != nullptr || awaiting; }

    double rate;
    std::unique_ptr<CoreBase> cur;   // the core heard
    std::unique_ptr<CoreBase> next;  // the incoming core during a switch
    double xfade = 0.0;              // 0..1 from cur to next
    std::vector<float> history;      // ring of the most recent input
    int32_t histWrite = 0;
    int32_t histFill = 0;
    int32_t histRead = 0;            // read position of the warm-up replay
    int32_t pending = 0;             // history samples next still has to replay
    int32_t warmed = 0;              // samples replayed by the warm-up so far
    bool warming = false;            // next is catching up, not yet fed live input
    Target target{};
    bool haveTarget = false;
    FilterSection box, coil, cone;
    bool speakerOn = false;
    double speakerMix = 0.0;         // 0 dry .. 1 through the speaker
    // Delay given to cores without oversampling filters, so that every core
    // kind is heard with the latency of the resampling filters (31 samples
    // once the plug-in is active).
    int32_t alignDelay = 0;
    // A core requested from the builder has not arrived yet; wanted is the
    // target it was requested for, ticket its tag.
    bool awaiting = false;
    Target wanted{};
    uint32_t ticket = 0;
    // Input samples taken so far.
    int64_t histTotal = 0;
    // Offline rendering (set by the owner before each block): switches wait
    // for the worker, see above.
    bool offline = false;

private:
    // The block's core work, planned by begin: the sanitised input, the
    // samples the heard core must run (up to the end of a cross-fade), the
    // history samples a warming core replays, and each task's output.
    struct Tasks {
        std::vector<float> input;
        std::vector<double> heard, incoming;
        int n = 0;
        int heardFrames = 0;
        int32_t replay = 0;
        int count = 0;
    };

    CoreBase* make(const Target& t) const;
    void requestCore(const Target& t);
    void awaitRequest();
    void adoptBuilt();
    CoreBase* takeBuilt();
    void copyPlayState(const Engine& other);
    void beginWarmUp(CoreBase* core, int32_t replay);
    void retire(CoreBase* core);
    static bool coreFits(const CoreBase& core, const Target& t);
    static bool requestFits(const Target& wanted, const Target& t);
    static void retargetInPlace(CoreBase& core, const Target& t);
    static std::string kindOfCore(const CoreBase* core);
    static std::string kindOfTarget(const Target& t);
    void startSwitch(const Target& t);
    void completeSwitch();

    double speaker(double y, double stepMix);
    void takeInput(const float* buf, int n);
    int framesBeforeSwitch(int n) const;
    void replayHistory(CoreBase& core) const;
    void endReplay();
    void recover(float* buf, int from, int n);
    void clearSpeaker();

    std::unique_ptr<CoreBuilder> builder;
    Tasks tasks;
};

}  // namespace vex
