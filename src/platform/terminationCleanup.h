#pragma once
// One handler for every signal that can be caught and whose default action ends the process
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the real-time signals...): it runs
// every registered cleanup, then ends the process as the signal would have (the earlier
// disposition is put back and the signal raised again, unblocked). Where that does not end it (the
// first process of a PID namespace, which never gets a signal left at its default; an earlier
// handler that returns), it exits with 128 + the signal's number: no job goes on after its
// cleanups. A signal the process was told to ignore (nohup) stays ignored. Faults of the program itself (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) are left to their own handlers.

#include <mutex>

namespace platform {

// Registers an async-signal-safe cleanup, run when one of those signals arrives; the handler is
// installed on the first registration. Registering the same function again does nothing. Returns
// false when every place is taken.
bool runOnTerminationSignal(void (*cleanup)());

// A step of a few system calls that a termination signal must find either not begun or done, never
// half-way (a hard link and the removal of the old name, where the file system cannot rename
// without replacing; a move and the look at what it moved). While a TerminationStep lives, the
// termination signals are held off on its thread, and a signal's clean-up that begins on another
// thread first waits for every step under way to end (at most ten seconds: a step stuck on a
// network file system is not waited for longer). None begins once a clean-up has begun: mayBegin()
// is false, and the step must then not be taken. Steps do not nest. Not for the cleanups
// themselves, which run once no step is under way.
class TerminationStep {
public:
    TerminationStep();
    ~TerminationStep();
    TerminationStep(const TerminationStep&) = delete;
    TerminationStep& operator=(const TerminationStep&) = delete;

    bool mayBegin() const { return m_mayBegin; }

private:
    // The thread's signal mask before the step, put back at its end (a sigset_t).
    alignas(8) unsigned char m_previousMask[128];
    bool m_mayBegin = false;
};

// A TerminationStep for filling, under a mutex, a table that a clean-up reads without it (a slot
// freed by one thread may be filled again by another at any time): the clean-up never reads an
// entry half-filled, nor one filled after it began. The step begins once the mutex is held, so a
// clean-up never waits for a step that itself waits for the mutex, and ends once the mutex is let
// go, so a signal held off meanwhile comes with the mutex free.
class LockedTerminationStep {
public:
    explicit LockedTerminationStep(std::mutex& mutex) : m_lock(mutex) {}
    ~LockedTerminationStep() { m_lock.unlock(); }
    LockedTerminationStep(const LockedTerminationStep&) = delete;
    LockedTerminationStep& operator=(const LockedTerminationStep&) = delete;

    bool mayBegin() const { return m_step.mayBegin(); }

private:
    std::unique_lock<std::mutex> m_lock;  // taken first, let go before the step ends
    TerminationStep m_step;
};

// SIGPIPE and SIGXFSZ are ignored, so that a reader closing a pipe or a file-size limit shows as a
// failed write (EPIPE, EFBIG) instead of ending the process. Programs the process starts get them
// back at their default.
void ignoreWriteFailureSignals();

}  // namespace platform
