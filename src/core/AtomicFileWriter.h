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
//     if (int rc = out.open()) ...;          // EISDIR for a folder
//     out.write(text); out.put('\n');
//     if (int rc = out.commit()) ...;        // the first error, the target untouched
//
// Errors are errno values (platform::errorText gives their text). Writes are
// buffered; after the first failed write the rest are dropped and commit()
// reports it. A device at the target (/dev/null) is written in place.
// Several files that belong together go through commitTogether.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/filesystem.h"

class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string target);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    int open();
    bool isOpen() const { return m_file.handle >= 0; }

    void put(char c) {
        if (m_used == m_capacity) {
            flushBuffer();
            if (m_capacity == 0) return;  // not open: dropped, commit() fails
        }
        m_buffer[m_used++] = c;
    }
    void write(std::string_view bytes);
    // Hands the buffered bytes to the file now (commit() does it anyway).
    void flushBuffer();

    int commit();
    // commit()'s first half: the bytes reach the disk, the target is not replaced yet (commit()
    // then only renames). On an error the file is removed and the target left as it was.
    int flush();
    void abandon();

    // The first error so far, 0 when none.
    int error() const { return m_error; }
    const std::string& target() const { return m_file.target; }
    // Where the bytes go while open: the temporary file, or the target written in place.
    const std::string& writtenPath() const { return m_file.path; }

private:
    platform::TemporaryFile m_file;
    // Not cleared when made: a short document touches only the pages it fills.
    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity = 0;
    size_t m_used = 0;
    int m_error = 0;
};

// Commits open writers as one step: flushes them all at the same time, so that the file system
// stores them in one go rather than one after another, then replaces their targets in the given
// order. The targets before the first writer that fails are replaced; that writer's file and the
// later ones are removed, their targets left as they were. Returns that first error (0: none)
// and, in `committed`, how many targets were replaced.
int commitTogether(std::span<AtomicFileWriter* const> writers, size_t& committed);
