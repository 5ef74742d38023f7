#pragma once
// Holds a qvMutex for a scope, with the caller text the controls pass (always empty).

#include "core/qvMutex.h"

class qvMutexHold {
public:
    explicit qvMutexHold(qvMutex& mutex) : m_mutex(mutex) { m_mutex.lock(""); }
    ~qvMutexHold() { m_mutex.unlock(); }
    qvMutexHold(const qvMutexHold&) = delete;
    qvMutexHold& operator=(const qvMutexHold&) = delete;

private:
    qvMutex& m_mutex;
};
