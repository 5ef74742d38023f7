#pragma once
// Where a thread runs. A thread just started is put on its creator's processor, behind the
// creator: work it does at once (loading a library, setting up) then waits until the creator
// sleeps, or takes the processor from it, while others are idle.

#include <thread>

namespace platform {

// Asks the system to run the calling thread, and the threads it starts from now on, in short turns
// (a tenth of a millisecond) where threads share a processor. Their share of the processor stays
// the same; a thread a user waits on is picked up sooner after each wait on a busy machine, and a
// thread it starts waits for the end of its turn instead of taking its processor at once. The
// thread's scheduling class and niceness are kept. False, changing nothing, where the system has
// no such setting.
bool runInShortTurns();

// Moves `thread`, just started by the calling thread, to another processor it may run on; it
// may run on every one it could before again at once (the system keeps it where it is unless it
// balances the load). False, leaving it as it was, when the calling thread may run on one
// processor only or the system refuses.
bool moveOffCallerProcessor(std::thread& thread);

}  // namespace platform
