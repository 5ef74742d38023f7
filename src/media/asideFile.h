#pragma once
// A clip's companion file (its sidecar or RMD) that a trim moves aside while the SDK opens the
// clip, and back afterwards. While it is aside, a termination signal renames it back, and the
// object moves it back when it goes; a copy that a killed run left aside is moved back first.
// Every file moved aside is also written down in a record of the application-data folder
// ("Moved_Aside", written and flushed before the rename, removed after the rename back), whatever
// bytes its folder's name holds: the next "-quorvane_trim" or "-show_metadata" puts back what a
// run killed in between (SIGKILL, a crash) left aside, whichever clip it works on, and so does a
// run that waited for that run. Records are kept only in a "Moved_Aside" that is a folder of the
// program's own (not a link to another folder); otherwise none is read, removed or written, with a
// WARN line, and files are moved aside without one. The trims log the moves with their own texts;
// only the records and their replay log here. A companion that is a symbolic link is moved as the
// link, and held through the file it leads to.
//
// A run holds the lock of the companion from before it moves it aside until it is back, so two
// runs on one clip take turns, and a file aside that can be locked was left by a run that died.

#include <memory>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "platform/fileLock.h"

namespace platform {
class HeldRecord;
}

// Something lies at path that is not a regular file (a FIFO, a device, a socket, a folder), checked
// on a descriptor opened without blocking: an SDK opening it, or a rename of it, could hang or read
// without end. A missing or unreadable path is not such a thing; links are followed.
bool isPresentButNotRegularFile(const qvUtf8String& path);

// What the companion is, in the lines about it: "Sidecar" or "RMD".
enum class AsideKind { Sidecar, RMD };

// The name a companion has while it is aside: the original's folder, its name without extension,
// then "_tempRenamed.sidecar" for a sidecar or "_tempRmd.RMD" for an RMD.
qvUtf8String asideNameOf(AsideKind kind, const qvUtf8String& original);

class AsideFile {
public:
    // Aside, the file is at asideNameOf(kind, original).
    AsideFile(AsideKind kind, qvUtf8String original);
    // Moves the file back when it is still aside; never throws.
    ~AsideFile();
    AsideFile(const AsideFile&) = delete;
    AsideFile& operator=(const AsideFile&) = delete;

    const qvUtf8String& original() const { return m_original; }
    const qvUtf8String& aside() const { return m_aside; }
    bool isAside() const { return m_isAside; }

    // Makes the companion this run's until the object goes: waits (see waitForOtherRun) while a
    // run that is alive holds it under either name, and moves back a file that a run which died
    // left aside (then drops that run's records, see putBackFilesLeftAside). A link under the
    // original name that leads to the file aside is the companion back: the file takes its place.
    // When a newer file took its name meanwhile, that one stays, and the earlier one is kept beside
    // it by the dead run's record, acted on while this run holds the file (whoever else reads the
    // record meanwhile), with the lines putBackFilesLeftAside writes. leftover tells whether a
    // file was moved back here, movedBack how its move went. Error: "Gave up waiting after <n>
    // seconds for another run to release <original>".
    QvResult claim(bool& leftover, QvResult& movedBack);
    // Moves the original to the aside name, recorded first, by a rename that never replaces
    // anything. Refused (kind Exists, "A file already exists at <aside>") when something lies under
    // the aside name, also when it came there while the record was written; it stays as it is. Any
    // other failure: "Impossible to move <original> to <aside> : <reason>".
    QvResult moveAside();
    // Moves the file back under its original name and removes its record once that is on the
    // device (a flush that fails leaves the record, with a WARN line, for a later run to drop). A
    // file that took that name meanwhile (new settings saved during the trim) stays: the companion
    // is kept beside it under "<name>_earlier.<extension>" (or "_earlier-2" and on), named by a
    // WARN line. A termination signal and a later run put it back the same way.
    QvResult moveBack();

private:
    // claim's step once the file under the original name is held: an earlier one still aside is
    // waited for (EWOULDBLOCK, the hold let go) while its run is alive, else put right.
    int claimBeside(bool& leftover, QvResult& movedBack);

    AsideKind m_kind;
    qvUtf8String m_original;
    qvUtf8String m_aside;
    bool m_isAside = false;
    std::unique_ptr<platform::HeldRecord> m_record;
    platform::FileLock m_hold;  // of the companion, under whichever name it is
};

// Puts back every file that a run which no longer runs left aside, as its record says: an INFO
// line per file put back. The aside entry must be the file the record names: one of its size and
// the digest of its bytes, or a symbolic link of its text (moved back as the link), so the record
// holds across a re-plug, a remount and files numbered anew; records of earlier versions name it
// by device and inode. A newer companion under the original name (a file, or a link to one, saved
// after the run died) stays, and the earlier one is kept beside it as moveBack does, with its WARN
// line; a link there that leads to the file aside itself gives way to it. A record whose file a
// running run holds (which looks at it, puts it back itself, or moved it aside again) stays, with
// an INFO line, until its file is back. A record whose file is not under the aside name waits for
// a later run, with an INFO line (its drive away, another drive at its mount point), and is
// dropped once that file is back, under the original name or an earlier name beside a newer one
// (a WARN line when another entry is under the aside name); an earlier version's is dropped at
// once with a WARN line. A record with
// anything but a file or a link to one under the original name, or whose two names are not a
// companion's and its aside name in one folder, is logged and dropped, never acted on; so are the
// records of trim outputs that earlier versions wrote (their files are left as they are: an
// identity alone never says a file is the program's).
void putBackFilesLeftAside();
