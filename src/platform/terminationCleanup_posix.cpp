#include "platform/terminationCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {
namespace {

constexpr int kCleanups = 8;
std::atomic<void (*)()> g_cleanups[kCleanups];
std::mutex g_cleanupsMutex;

// Signals that end the process by default and are sent from outside, never raised by a fault of
// the program itself. SIGPIPE and SIGXFSZ are not here: they are ignored (see
// ignoreWriteFailureSignals).
const int kFixedSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,  SIGTERM,
                             SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT};
constexpr int kMaxSignals = 128;

// The handled signals and the dispositions they had before; filled once, before any handler runs.
int g_signals[kMaxSignals];
struct sigaction g_previous[kMaxSignals];
int g_signalCount = 0;
std::once_flag g_handlerInstalled;

// A clean-up has begun (no step begins any more), and how many steps are under way. A step counts
// itself before it asks whether a clean-up began, and the clean-up says so before it counts the
// steps: each side sees the other.
std::atomic<bool> g_cleaningUp{false};
std::atomic<int> g_stepsUnderWay{0};

// How long a clean-up waits, in all, for the steps under way on other threads.
constexpr long kStepWaitMilliseconds = 10000;

void waitForStepsUnderWay() {
    const timespec millisecond{0, 1000000};
    for (long waited = 0; g_stepsUnderWay.load() > 0 && waited < kStepWaitMilliseconds; ++waited)
        ::nanosleep(&millisecond, nullptr);
}

void runCleanupsAndReraise(int signal) {
    g_cleaningUp.store(true);
    waitForStepsUnderWay();
    for (auto& cleanup : g_cleanups) {
        if (auto* run = cleanup.load(std::memory_order_acquire)) run();
    }
    // The earlier disposition (another program's handler, or the default) ends the process, inside
    // raise: the signal is unblocked first, so nothing of the job runs on after the cleanups.
    for (int i = 0; i < g_signalCount; ++i) {
        if (g_signals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
    }
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    ::raise(signal);
    // Still here: the first process of a PID namespace (a container without an init) never gets a
    // signal left at its default, or the earlier handler returned. The job is undone: it ends as a
    // shell reports a process ended by that signal.
    ::_exit(128 + signal);
}

// The requests to end that the panel and the system send: their cleanups run before any
// earlier handler.
bool alwaysWrapped(int signal) { return signal == SIGHUP || signal == SIGINT || signal == SIGTERM; }

std::vector<int> handledSignals() {
    std::vector<int> signals(std::begin(kFixedSignals), std::end(kFixedSignals));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        signals.push_back(signal);
    return signals;
}

void installHandler() {
    const std::vector<int> signals = handledSignals();
    struct sigaction action {};
    action.sa_handler = runCleanupsAndReraise;
    // One cleanup at a time: every other handled signal waits until the process has ended.
    sigemptyset(&action.sa_mask);
    for (int other : signals)
        sigaddset(&action.sa_mask, other);
    for (int signal : signals) {
        if (g_signalCount == kMaxSignals) break;
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        // A signal that a library of the process handles for its own use (a profiler's SIGPROF,
        // a real-time signal) is left to it: the cleanups would undo a job still running.
        if (!alwaysWrapped(signal) && ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)) continue;
        g_signals[g_signalCount] = signal;
        g_previous[g_signalCount] = current;
        ++g_signalCount;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

TerminationStep::TerminationStep() {
    static_assert(sizeof(sigset_t) <= sizeof m_previousMask);
    // Every signal but the faults of the program itself, whose handlers must run where they come.
    sigset_t held;
    sigfillset(&held);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigdelset(&held, fault);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    std::memcpy(m_previousMask, &previous, sizeof previous);
    g_stepsUnderWay.fetch_add(1);
    m_mayBegin = !g_cleaningUp.load();
}

TerminationStep::~TerminationStep() {
    g_stepsUnderWay.fetch_sub(1);
    sigset_t previous;
    std::memcpy(&previous, m_previousMask, sizeof previous);
    // A signal that came meanwhile is taken here, once the step is whole.
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool runOnTerminationSignal(void (*cleanup)()) {
    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(g_cleanupsMutex);
        for (auto& place : g_cleanups) {
            auto* held = place.load(std::memory_order_relaxed);
            if (held == cleanup) {
                registered = true;
                break;
            }
            if (!held) {
                place.store(cleanup, std::memory_order_release);
                registered = true;
                break;
            }
        }
    }
    std::call_once(g_handlerInstalled, installHandler);
    return registered;
}

void ignoreWriteFailureSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace platform
