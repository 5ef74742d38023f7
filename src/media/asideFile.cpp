#include "media/asideFile.h"

#include <cerrno>
#include <utility>

#include "core/FileOperations.h"
#include "platform/inputFile.h"
#include "platform/renameBackOnSignal.h"

bool isPresentButNotRegularFile(const qvUtf8String& path) {
    platform::InputFile file;
    const int rc = file.open(path, true);
    return rc == EINVAL || rc == EISDIR || rc == ENXIO;  // ENXIO: a socket
}

AsideFile::AsideFile(qvUtf8String original, qvUtf8String aside)
    : m_original(std::move(original)), m_aside(std::move(aside)) {}

AsideFile::~AsideFile() {
    try {
        if (m_isAside) (void)moveBack();  // a failure here has nobody left to report to
    } catch (...) {
    }
}

bool AsideFile::recoverLeftover(QvResult& result) {
    result = QvResult();
    if (m_isAside || pathExists(m_original) || !pathExists(m_aside)) return false;
    result = moveFile(m_aside, m_original);
    return true;
}

QvResult AsideFile::moveAside() {
    if (pathExists(m_aside)) return QvResult("A file already exists at " + m_aside);
    // Guarded before the move: a signal in between finds nothing to rename back, which is harmless.
    const bool guarded = platform::guardRenamedAside(m_aside, m_original);
    QvResult moved = moveFile(m_original, m_aside);
    if (moved.error) {
        if (guarded) platform::unguardRenamedAside(m_aside);
        return moved;
    }
    m_isAside = true;
    return moved;
}

QvResult AsideFile::moveBack() {
    QvResult moved = moveFile(m_aside, m_original);
    if (moved.error) return moved;  // still aside: still guarded
    m_isAside = false;
    platform::unguardRenamedAside(m_aside);
    return moved;
}
