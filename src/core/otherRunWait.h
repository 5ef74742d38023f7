#pragma once
// Runs of the program that need one thing at once take turns: a run that finds another holding
// what it needs (a cache entry, a clip's companion file) waits for it, without a word on
// standard output, and gives up after a bound.

#include <chrono>
#include <functional>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// Calls attempt until it no longer answers EWOULDBLOCK (another run holds `what`), pausing
// between the tries, for at most the wait bound; the wait is logged once at INFO. attempt's
// other answers end it: 0 is success, any other value gives the error failure(value). Waited too
// long: "Gave up waiting after <n> seconds for another run to release <what>".
QvResult waitForOtherRun(const qvUtf8String& what, const std::function<int()>& attempt,
                         const std::function<QvResult(int)>& failure);

// How long waitForOtherRun waits: ten minutes, long enough for the rewrite of a large project or
// the trim of a long clip. Process-wide; tests shorten it and put back the value that the setter
// returns.
std::chrono::milliseconds otherRunWaitBound();
std::chrono::milliseconds setOtherRunWaitBound(std::chrono::milliseconds bound);
