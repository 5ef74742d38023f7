#pragma once
// Small record files that say what a running process has left in a state to undo (a file moved
// aside), so that a later run undoes it when that process died, however it died. The writer
// holds its record locked for as long as the record is live; the lock goes with the process, so
// a record that can be locked belongs to no running process.

#include <functional>
#include <string>

#include "platform/fileLock.h"

namespace platform {

class HeldRecord {
public:
    HeldRecord() = default;
    // Lets the record go (its lock with it) and leaves its file: a later run finds it.
    ~HeldRecord();
    HeldRecord(const HeldRecord&) = delete;
    HeldRecord& operator=(const HeldRecord&) = delete;

    // Writes text into a new record of folder, flushed to the disk before it appears under its
    // record name, and holds it. The name is one no other run holds, in another PID namespace
    // sharing the folder too, and the record never replaces a file. 0 or an errno value (those of
    // checkRecordFolder for a folder that may hold no records).
    int create(const std::string& folder, const std::string& text);
    // Removes the record's file and lets it go; nothing when none is held.
    void remove();
    bool isHeld() const { return m_lock.held(); }
    // The record's file, empty when none is held.
    const std::string& path() const { return m_path; }

private:
    FileLock m_lock;
    std::string m_path;
};

// Whether folder may hold records: a folder of this user's own, itself and not through a link
// (the folders above it may be links). 0; ENOENT when nothing is there; ELOOP or ENOTDIR for a
// link or any other entry; EPERM for another user's folder; another errno value when it cannot be
// opened. Records are never written into, read from or removed from any other folder.
int checkRecordFolder(const std::string& folder);

// Which records a visit reads.
enum class RecordsVisited {
    // Those no running process holds, each locked while it is visited. A record that a process
    // which died was still writing (under its hidden name) is removed unread: it was made before
    // anything it would tell of was done.
    Abandoned,
    // Every complete record, held or not: for a process that holds what the records tell of, so
    // that nobody acts on it meanwhile. A record it is done with is removed when nobody holds it.
    Every,
};

// The records of folder (see RecordsVisited): visit gets a record's text and says whether it is
// done with it, which removes it. Records held by running processes are never removed; other
// entries of the folder are not looked at; nothing is visited in a folder checkRecordFolder refuses.
void visitRecords(const std::string& folder, RecordsVisited which,
                  const std::function<bool(const std::string& text)>& visit);

}  // namespace platform
