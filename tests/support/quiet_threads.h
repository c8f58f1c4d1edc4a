#pragma once
// Pacing for tests that imitate a slow host: waits until the plug-in's
// workers (core builders, operating-point settling) have nothing left to do.
// Tests use it to space out process calls, never as the condition their
// assertions depend on.

namespace vextest {

// Yields until every other thread of this process is asleep or gone.
void waitForOtherThreads();

}  // namespace vextest
