#include "platform/threadPlacement.h"

#include <pthread.h>
#include <sched.h>

#include "platform/schedulingAttributes_posix.h"

namespace platform {

bool runInShortTurns() {
    constexpr std::uint64_t kTurnNanoseconds = 100'000;
    // The niceness is given again as it is: the call sets it along with the turn.
    SchedulingAttributes attributes;
    if (schedulingAttributesOfCaller(attributes) != 0) return false;
    attributes.size = sizeof attributes;
    attributes.flags = kKeepSchedulingClass;
    attributes.runtime = kTurnNanoseconds;
    if (setSchedulingAttributesOfCaller(attributes) != 0) return false;
    // A kernel without turns of the caller's choosing takes the call and ignores the length.
    SchedulingAttributes now;
    return schedulingAttributesOfCaller(now) == 0 && now.runtime == kTurnNanoseconds;
}

bool moveOffCallerProcessor(std::thread& thread) {
    if (!thread.joinable()) return false;
    const int caller = ::sched_getcpu();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (caller < 0 || ::pthread_getaffinity_np(thread.native_handle(), sizeof allowed, &allowed) != 0) return false;
    if (CPU_COUNT(&allowed) < 2 || !CPU_ISSET(caller, &allowed)) return false;
    cpu_set_t others = allowed;
    CPU_CLR(caller, &others);
    // A thread waiting for a processor moves at once; then every processor is allowed again.
    if (::pthread_setaffinity_np(thread.native_handle(), sizeof others, &others) != 0) return false;
    (void)::pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
    return true;
}

}  // namespace platform
