#include "platform/threadPlacement.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/schedulingAttributes_posix.h"

namespace platform {
namespace {

// A thread is moved only when its creator may run elsewhere too, and it may afterwards run on
// every processor it could before: a thread kept off one processor would lose it for good.
TEST(ThreadPlacement, MovedThreadKeepsEveryProcessorItHad) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    const struct {
        const char* name;
        const cpu_set_t* creatorAllowed;
        bool moved;
    } cases[] = {
        {"creator on every processor", &all, CPU_COUNT(&all) >= 2},
        {"creator on one processor", &one, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool moved = !c.moved;
        cpu_set_t childAllowed;
        CPU_ZERO(&childAllowed);
        std::thread creator([&] {
            if (::sched_setaffinity(0, sizeof(cpu_set_t), c.creatorAllowed) != 0) return;
            std::atomic<bool> done{false};
            std::thread child([&] {
                while (!done)
                    std::this_thread::yield();
            });
            moved = moveOffCallerProcessor(child);
            ::pthread_getaffinity_np(child.native_handle(), sizeof childAllowed, &childAllowed);
            done = true;
            child.join();
        });
        creator.join();
        EXPECT_EQ(moved, c.moved);
        EXPECT_TRUE(CPU_EQUAL(&childAllowed, c.creatorAllowed));
    }
}

// The calling thread's scheduling attributes, as the system reports them.
SchedulingAttributes attributesNow() {
    SchedulingAttributes attributes;
    schedulingAttributesOfCaller(attributes);
    return attributes;
}

// Short turns keep the thread's scheduling class and niceness, and the threads it starts later
// run in short turns too; where the system has no such setting, nothing changes.
TEST(ThreadPlacement, ShortTurnsKeepClassAndNicenessAndPassToLaterThreads) {
    const struct {
        const char* name;
        int policy;
        int nice;
    } cases[] = {{"normal, less nice", SCHED_OTHER, 3}, {"batch", SCHED_BATCH, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulingAttributes before;
        SchedulingAttributes after;
        SchedulingAttributes started;
        bool shortTurns = false;
        std::thread caller([&] {
            const sched_param none{};
            ASSERT_EQ(::sched_setscheduler(0, c.policy, &none), 0);
            ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), c.nice), 0);
            before = attributesNow();
            shortTurns = runInShortTurns();
            after = attributesNow();
            std::thread([&] { started = attributesNow(); }).join();
        });
        caller.join();
        EXPECT_EQ(after.policy, static_cast<unsigned>(c.policy));
        EXPECT_EQ(after.nice, c.nice);
        if (shortTurns) {
            EXPECT_EQ(after.runtime, 100'000u);
            EXPECT_EQ(started.runtime, 100'000u);
            EXPECT_EQ(started.policy, static_cast<unsigned>(c.policy));
        } else {
            EXPECT_EQ(after.runtime, before.runtime);
        }
    }
}

// A thread that was never started is left alone.
TEST(ThreadPlacement, ThreadNotStartedIsLeftAlone) {
    std::thread none;
    EXPECT_FALSE(moveOffCallerProcessor(none));
}

}  // namespace
}  // namespace platform
