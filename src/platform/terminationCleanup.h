#pragma once
// One handler for every signal that can be caught and whose default action ends the process
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the real-time signals...): it runs
// every registered cleanup, then ends the process as the signal would have (the earlier
// disposition is put back and the signal raised again, unblocked). Where that does not end it (the
// first process of a PID namespace, which never gets a signal left at its default; an earlier
// handler that returns), it exits with 128 + the signal's number: no job goes on after its
// cleanups. A signal the process was told to ignore (nohup) stays ignored. Faults of the program itself (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) are left to their own handlers.

namespace platform {

// Registers an async-signal-safe cleanup, run when one of those signals arrives; the handler is
// installed on the first registration. Registering the same function again does nothing. Returns
// false when every place is taken.
bool runOnTerminationSignal(void (*cleanup)());

// SIGPIPE and SIGXFSZ are ignored, so that a reader closing a pipe or a file-size limit shows as a
// failed write (EPIPE, EFBIG) instead of ending the process. Programs the process starts get them
// back at their default.
void ignoreWriteFailureSignals();

}  // namespace platform
