#pragma once
// Writes a file that replaces its target only once complete. Every result file
// of the program (JSON results, converted projects, responses, archives, copies
// of lists) goes through it: the bytes go to a new temporary file beside the
// target (created exclusively, never through a link, with the target's
// permissions), commit() flushes it and renames it over the target, and an
// error, abandon() or destruction removes it and leaves the target as it was.
// A large file starts its way to the disk while it is written, so that the
// flush of the commit has little left to wait for.
//
//     AtomicFileWriter out(path);
//     if (QvResult opened = out.open(); opened.error) ...;  // NotRegular for a folder
//     out.write(text); out.put('\n');
//     if (QvResult done = out.commit(); done.error) ...;    // the first error, the target untouched
//
// Failures are QvResults that keep the errno value behind them (systemError(),
// platform::errorText gives its text), of the kind errorKindOf gives it:
// NotFound (no such folder, or no target named), NotRegular (a folder, a FIFO
// without a reader), PermissionDenied, TooLarge, else IO (a full disk, a failed
// flush or rename, a writer not open). Writes are buffered; after the first
// failed write the rest are dropped and commit() reports it. A device at the
// target (/dev/null) is written in place.
// Several files that belong together go through commitTogether.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/QvResult.h"
#include "platform/filesystem.h"

class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string target);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    QvResult open();
    bool isOpen() const { return m_file.handle >= 0; }

    void put(char c) {
        if (m_used == m_capacity && !makeRoom()) return;  // not open: dropped, commit() fails
        m_buffer[m_used++] = c;
    }
    void write(std::string_view bytes);
    // For a caller that gathers blocks of its own: they go to the file as they are, after what
    // was buffered, without a copy into the buffer.
    void writeThrough(std::string_view bytes);
    // Hands the buffered bytes to the file now (commit() does it anyway).
    void flushBuffer();

    QvResult commit();
    // commit()'s first half: the bytes reach the disk, the target is not replaced yet (commit()
    // then only renames). On an error the file is removed and the target left as it was.
    QvResult flush();
    // Hands the buffered bytes to the file and lets the disk start storing them without waiting:
    // a flush() after it has less to wait for. Errors are left to flush(). Once started, it is
    // started again only for bytes written since.
    void startFlush();
    void abandon();

    // From now on a commit replaces only the held `entry` at the target, or nothing when it is
    // empty: any other entry found there (a file that appeared at that name, a link) fails the
    // commit (Exists, EEXIST), its file removed and the target left as it is. For results rewritten
    // during a run, which must never take the place of a file the run or anyone else put at their
    // name. The entry is held (see platform::HeldEntry), so that no other file can pass for it.
    void replaceOnly(std::shared_ptr<const platform::HeldEntry> entry);
    // The file that the last commit after replaceOnly renamed to the target, held by the target's
    // name (none for a device written in place, or when it could not be held).
    const std::shared_ptr<const platform::HeldEntry>& committedEntry() const { return m_file.committed; }

    // The errno value of the first error so far, 0 when none (open(), flush() and commit()
    // report it as a QvResult).
    int error() const { return m_error; }
    const std::string& target() const { return m_file.target; }
    // Where the bytes go while open: the temporary file, or the target written in place.
    const std::string& writtenPath() const { return m_file.path; }

private:
    // An errno value as a QvResult naming the target; success for 0.
    QvResult result(int error, const char* what) const;
    // Room for a byte in the buffer: what it holds handed to the file, or the buffer made at its
    // first use (a writer fed by writeThrough never needs one). False when not open.
    bool makeRoom();

    platform::TemporaryFile m_file;
    // Not cleared when made: a short document touches only the pages it fills.
    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity = 0;  // the buffer's size, 0 while there is none
    size_t m_used = 0;
    int m_error = 0;
    bool m_flushStarted = false;       // every byte in the file is on its way to the disk
    bool m_replacesOnlyKnown = false;  // see replaceOnly
    std::shared_ptr<const platform::HeldEntry> m_replaceable;
};

// Commits open writers as one step: lets the disk start storing them all, then flushes them all
// at the same time, so that the file system stores them in one go rather than one after another,
// then replaces their targets in the given order. The targets before the first writer that fails
// are replaced; that writer's file and the later ones are removed, their targets left as they
// were. Returns that writer's failure (kinds as above; success when all were replaced) and, in
// `committed`, how many targets were replaced.
QvResult commitTogether(std::span<AtomicFileWriter* const> writers, size_t& committed);
