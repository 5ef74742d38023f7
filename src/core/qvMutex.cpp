/*
 * Pairs a mutex with its owner thread id, so a second lock from the same thread throws
 * std::system_error instead of deadlocking; lock and unlock also write TRACE lines.
 */
#include "core/qvMutex.h"

#include <system_error>

#include "core/qvLogging.h"

void qvMutex::lock(const qvUtf8String& context) {
    QV_LOG(qvLogLevels::TRACE, "Mutex " + m_name + " " + context + " locked");
    if (m_owner.load() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id());
}

void qvMutex::unlock() {
    QV_LOG(qvLogLevels::TRACE, "Mutex " + m_name + " unlocked");
    m_owner.store(std::thread::id());
    m_mutex.unlock();
}

bool qvMutex::try_lock() {
    if (!m_mutex.try_lock()) return false;
    m_owner.store(std::this_thread::get_id());
    return true;
}
