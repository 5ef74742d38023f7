#pragma once
// A non-recursive mutex with a name, so that TRACE logging shows who waits for which lock.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "core/qvUtf8String.h"

class qvMutex {
public:
    std::string m_name;  // set by the owner; shown in the trace lines

    // Logs "Mutex <name> <context> locked" at TRACE before waiting, then waits as long as it
    // takes. Locking again from the holding thread throws std::system_error
    // (resource_deadlock_would_occur) instead of hanging.
    void lock(const qvUtf8String& context);
    // Logs "Mutex <name> unlocked" at TRACE, then releases.
    void unlock();
    // Takes the lock only when it is free at once; logs nothing.
    bool try_lock();

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};
