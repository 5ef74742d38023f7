#pragma once
// The one way the manager's locks are taken: a try-lock first, silent when it succeeds; when the
// mutex is busy, INFO lines before the wait and with its length in microseconds after it. The
// lines carry the file and function of the place that locks.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/qvLogging.h"
#include "core/qvMutex.h"

namespace qvTimedLockDetail {

inline void block(std::mutex& mutex) { mutex.lock(); }
inline void block(qvMutex& mutex) { mutex.lock(qvUtf8String()); }

inline std::string addressText(const void* mutex) { return std::to_string(reinterpret_cast<std::uintptr_t>(mutex)); }

template <typename Mutex>
void lockTimed(Mutex& mutex, const char* name, const char* file, const char* function) {
    if (mutex.try_lock()) return;
    QV_LOG_AS(qvLogLevels::INFO, file, function,
              " MU" + addressText(&mutex) + " No try_lock " + name + " Will wait for it !");
    const auto start = std::chrono::steady_clock::now();
    block(mutex);
    const auto waited = std::chrono::steady_clock::now() - start;
    const auto micros = std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count() / 1000;
    QV_LOG_AS(qvLogLevels::INFO, file, function,
              " MU" + addressText(&mutex) + " " + name + " lock dt " + std::to_string(micros) + " us");
}

}  // namespace qvTimedLockDetail

// Takes mutex (a std::mutex or a qvMutex) the timed way, naming it `name` in the log lines.
#define QV_TIMED_LOCK(mutex, name) qvTimedLockDetail::lockTimed((mutex), (name), __FILE__, __func__)
