#pragma once
// A clip's companion file (its sidecar or RMD) that a trim moves aside while the SDK opens the
// clip, and back afterwards. While it is aside, a termination signal renames it back, and the
// object moves it back when it goes; a copy that a killed run left aside is moved back first.
// Nothing here logs: the trims log with their own texts.

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// Something lies at path that is not a regular file (a FIFO, a device, a socket, a folder), checked
// on a descriptor opened without blocking: an SDK opening it, or a rename of it, could hang or read
// without end. A missing or unreadable path is not such a thing; links are followed.
bool isPresentButNotRegularFile(const qvUtf8String& path);

class AsideFile {
public:
    AsideFile(qvUtf8String original, qvUtf8String aside);
    // Moves the file back when it is still aside; never throws.
    ~AsideFile();
    AsideFile(const AsideFile&) = delete;
    AsideFile& operator=(const AsideFile&) = delete;

    const qvUtf8String& original() const { return m_original; }
    const qvUtf8String& aside() const { return m_aside; }
    bool isAside() const { return m_isAside; }

    // A file under the aside name with nothing under the original name was left by a run that
    // was killed: it is moved back. True when there was one; result tells how the move went.
    bool recoverLeftover(QvResult& result);
    // Moves the original to the aside name. Refused when something lies under the aside name
    // already, so that no file is ever replaced.
    QvResult moveAside();
    // Moves the file back under its original name.
    QvResult moveBack();

private:
    qvUtf8String m_original;
    qvUtf8String m_aside;
    bool m_isAside = false;
};
