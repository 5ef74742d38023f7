#include "platform/terminationCleanup.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/idleThread_testkit.h"

namespace platform {
namespace {

// What the child writes on standard error: the cleanup, the earlier handler, the job going on.
void say(const char* text) { (void)!::write(2, text, std::char_traits<char>::length(text)); }
void cleanup() { say("cleaned up;"); }
void earlierHandler(int) { say("earlier handler;"); }
constexpr int kWentOn = 7;

// Whether this process may make PID namespaces (root, or a user namespace that allows it).
bool mayMakePidNamespaces() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::unshare(CLONE_NEWPID) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs job as the first process of a new PID namespace (a container without an init) and ends as
// it ended.
template <typename Job>
[[noreturn]] void asFirstProcessOfANamespace(const Job& job) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(90);
    const pid_t first = ::fork();
    if (first == 0) {
        if (::getpid() != 1) ::_exit(91);
        job();
    }
    int status = 0;
    if (first < 0 || ::waitpid(first, &status, 0) != first) ::_exit(92);
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    ::_exit(93);
}

// Once its cleanups have run, the process ends as the signal would have, also where the signal
// cannot end it: the first process of a PID namespace, which never gets a signal left at its
// default, and an earlier handler that returns, both exit with 128 + the signal's number. A signal
// the process was told to ignore stays ignored, its job going on.
TEST(TerminationCleanup, NoJobGoesOnAfterItsCleanups) {
    // Each case in a process of its own, where no handler was installed before it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum class Before { Default, Handled, Ignored };
    const int realTime = SIGRTMIN + 3;
    const struct {
        const char* name;
        bool firstOfNamespace;
        Before before;
        int signal;
        bool killed;  // by the signal, else exited with code
        int code;     // the signal's number, or the exit code
        const char* said;
    } cases[] = {
        {"SIGTERM", false, Before::Default, SIGTERM, true, SIGTERM, "^cleaned up;$"},
        {"a real-time signal", false, Before::Default, realTime, true, realTime, "^cleaned up;$"},
        {"an earlier handler that returns", false, Before::Handled, SIGTERM, false, 128 + SIGTERM,
         "^cleaned up;earlier handler;$"},
        {"ignored", false, Before::Ignored, SIGTERM, false, kWentOn, "^went on;$"},
        {"first of a namespace, SIGTERM", true, Before::Default, SIGTERM, false, 128 + SIGTERM, "^cleaned up;$"},
        {"first of a namespace, SIGINT", true, Before::Default, SIGINT, false, 128 + SIGINT, "^cleaned up;$"},
        {"first of a namespace, SIGHUP", true, Before::Default, SIGHUP, false, 128 + SIGHUP, "^cleaned up;$"},
        {"first of a namespace, a real-time signal", true, Before::Default, realTime, false, 128 + realTime,
         "^cleaned up;$"},
        {"first of a namespace, an earlier handler", true, Before::Handled, SIGTERM, false, 128 + SIGTERM,
         "^cleaned up;earlier handler;$"},
    };
    const bool namespaces = mayMakePidNamespaces();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.firstOfNamespace && !namespaces) {
            std::printf("Skipped \"%s\": this process may not make PID namespaces\n", c.name);
            continue;
        }
        const auto job = [&] {
            if (c.before != Before::Default) {
                struct sigaction earlier {};
                earlier.sa_handler = c.before == Before::Handled ? earlierHandler : SIG_IGN;
                if (::sigaction(c.signal, &earlier, nullptr) != 0) ::_exit(94);
            }
            if (!runOnTerminationSignal(cleanup)) ::_exit(95);
            ::raise(c.signal);
            say("went on;");
            ::_exit(kWentOn);
        };
        const auto endedAs = [&](int status) {
            return c.killed ? WIFSIGNALED(status) && WTERMSIG(status) == c.code
                            : WIFEXITED(status) && WEXITSTATUS(status) == c.code;
        };
        if (c.firstOfNamespace)
            EXPECT_EXIT(asFirstProcessOfANamespace(job), endedAs, c.said);
        else
            EXPECT_EXIT(job(), endedAs, c.said);
    }
    if (!namespaces) GTEST_SKIP() << "this process may not make PID namespaces: their cases were not run";
}

// A step is seen whole by a clean-up: a signal on the step's own thread waits for its end, one on
// another thread has the clean-up wait for it, and no step begins once a clean-up has begun.
TEST(TerminationCleanup, AStepUnderWayIsSeenWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static pthread_t receiver;
    const auto stepSignalled = [](bool ownThread) {
        if (!runOnTerminationSignal(cleanup)) ::_exit(95);
        receiver = startIdleThread();
        {
            TerminationStep step;
            if (!step.mayBegin()) ::_exit(96);
            if (ownThread)
                ::raise(SIGTERM);
            else
                ::pthread_kill(receiver, SIGTERM);
            ::usleep(200000);  // a clean-up that did not wait would run meanwhile
            say("step done;");
        }
        awaitTheEnd(receiver, SIGTERM);
    };
    EXPECT_EXIT(stepSignalled(true), testing::KilledBySignal(SIGTERM), "^step done;cleaned up;$");
    EXPECT_EXIT(stepSignalled(false), testing::KilledBySignal(SIGTERM), "^step done;cleaned up;$");

    const auto stepDuringACleanUp = [] {
        runOnTerminationSignal([] {
            const TerminationStep step;
            say(step.mayBegin() ? "step begun;" : "step refused;");
        });
        ::raise(SIGTERM);
        ::_exit(kWentOn);
    };
    EXPECT_EXIT(stepDuringACleanUp(), testing::KilledBySignal(SIGTERM), "^step refused;$");
}

}  // namespace
}  // namespace platform
