/*
 * Silences standard output by keeping a duplicate of descriptor 1 and pointing descriptor 1 at
 * /dev/null. Both C++ and C buffers are flushed at each switch, so text goes where it was written
 * for.
 */
#include "platform/standardOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace platform {

SilencedStandardOutput::SilencedStandardOutput() {
    std::cout.flush();
    std::fflush(stdout);
    const int nullDevice = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nullDevice < 0) return;
    // When this copy fails, m_saved stays -1: output is left unchanged and restore does nothing.
    m_saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m_saved >= 0 && ::dup2(nullDevice, STDOUT_FILENO) < 0) {
        ::close(m_saved);
        m_saved = -1;
    }
    ::close(nullDevice);
}

SilencedStandardOutput::~SilencedStandardOutput() { restore(); }

void SilencedStandardOutput::restore() {
    if (m_saved < 0) return;
    // What was printed meanwhile leaves towards the null device, not after the restore.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    m_saved = -1;
}

}  // namespace platform
