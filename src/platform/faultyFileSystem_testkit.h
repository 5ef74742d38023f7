#pragma once
// For tests: the real file system with failures injected on chosen calls. It
// installs itself as the process's file system while it lives.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/filesystemWrapper_testkit.h"

namespace platform {

class FaultyFileSystem : public FileSystemWrapper {
public:
    FaultyFileSystem() : m_previous(setFileSystem(this)) {}
    ~FaultyFileSystem() override { setFileSystem(m_previous); }
    FaultyFileSystem(const FaultyFileSystem&) = delete;
    FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

    // Puts every fault back to "none".
    void reset() {
        failRemoveFile.clear();
        readOnly.clear();
        failRenames = 0;
        failCopyToTemporary = 0;
        failCreateTemporary = 0;
        failMakeFolders = 0;
        writableBytes = -1;
        failCommits = 0;
        failFlushOf.clear();
        failCopyAfterBytes = -1;
        sparedFiles = 0;
        m_spared.clear();
        revealed = false;
        revealedItem.clear();
        revealedFolder.clear();
        failReads.clear();
        refuseUnnamedFiles = 0;
        signalAtAbandon = 0;
    }

    std::set<std::string> failRemoveFile;  // paths whose unlink fails with EBUSY
    // Existing paths the user may not write (EACCES), as a file of mode 0444 for a user who is
    // not root.
    std::set<std::string> readOnly;
    int failRenames = 0;          // the next n renames fail with EXDEV
    int failCopyToTemporary = 0;  // errno for copies, 0: no failure
    int failCreateTemporary = 0;  // errno for new temporary files, 0: none
    int failMakeFolders = 0;      // errno for makeFolder and makeFolders, 0: none
    // Bytes that temporary files take in all before writes fail with ENOSPC
    // (0: at the first byte); -1: no limit.
    std::int64_t writableBytes = -1;
    int failCommits = 0;  // the next n commits fail at the rename (EXDEV)
    // Targets whose temporary file fails to reach the disk (EIO), as a disk error would.
    std::set<std::string> failFlushOf;
    // A file copy fails with EIO at its first report of at least this many bytes,
    // the way a disk error in the middle of a copy would; -1: never.
    std::int64_t failCopyAfterBytes = -1;
    int sparedFiles = 0;  // the next n temporary files get no write fault
    // Paths whose reads (whole or opened) fail with the given errno value, as a disk error would.
    std::map<std::string, int> failReads;
    bool revealed = false;
    std::string revealedItem, revealedFolder;
    // errno for files without a name (EOPNOTSUPP: a file system that makes none), 0: none.
    int refuseUnnamedFiles = 0;
    // A signal the process raises at itself when it abandons a temporary file, before the file
    // goes: the run ends while the file is there. 0: none.
    int signalAtAbandon = 0;

    int mayWrite(const std::string& path) override {
        const int rc = target().mayWrite(path);
        return rc == 0 && readOnly.count(path) ? EACCES : rc;
    }
    int makeFolder(const std::string& path, bool privateAccess) override {
        return failMakeFolders ? failMakeFolders : target().makeFolder(path, privateAccess);
    }
    int makeFolders(const std::string& path, bool privateAccess) override {
        return failMakeFolders ? failMakeFolders : target().makeFolders(path, privateAccess);
    }
    int makeTrackedFolder(const std::string& path) override {
        return failMakeFolders ? failMakeFolders : target().makeTrackedFolder(path);
    }
    int removeFile(const std::string& path) override {
        return failRemoveFile.count(path) ? EBUSY : target().removeFile(path);
    }
    int rename(const std::string& from, const std::string& to) override {
        if (failRenames > 0) {
            --failRenames;
            return EXDEV;
        }
        return target().rename(from, to);
    }
    int makeUnnamedFile(const std::string& folder) override {
        return refuseUnnamedFiles ? refuseUnnamedFiles : target().makeUnnamedFile(folder);
    }
    int copyToTemporary(const std::string& from, const std::string& beside, std::string& tempPath) override {
        if (failCopyToTemporary) return failCopyToTemporary;
        return target().copyToTemporary(from, beside, tempPath);
    }
    int createTemporary(const std::string& path, TemporaryFile& file) override {
        if (failCreateTemporary) return failCreateTemporary;
        const int rc = target().createTemporary(path, file);
        if (rc == 0 && sparedFiles > 0) {
            --sparedFiles;
            m_spared.insert(file.path);
        }
        return rc;
    }
    int appendTemporary(TemporaryFile& file, const char* data, size_t size) override {
        if (writableBytes < 0 || m_spared.count(file.path)) return target().appendTemporary(file, data, size);
        // What fits is written, as a full disk would do, then the write fails.
        const size_t fits =
            static_cast<std::uint64_t>(writableBytes) < size ? static_cast<size_t>(writableBytes) : size;
        if (fits > 0) {
            if (int rc = target().appendTemporary(file, data, fits)) return rc;
            writableBytes -= static_cast<std::int64_t>(fits);
        }
        return fits == size ? 0 : ENOSPC;
    }
    void abandonTemporary(TemporaryFile& file) override {
        if (signalAtAbandon) ::raise(signalAtAbandon);
        target().abandonTemporary(file);
    }
    int commitTemporary(TemporaryFile& file) override {
        if (m_spared.erase(file.path)) return target().commitTemporary(file);
        if (failCommits > 0 && !file.inPlace) {
            --failCommits;
            target().abandonTemporary(file);
            return EXDEV;
        }
        return target().commitTemporary(file);
    }
    // Called for several files at the same time: reads the faults only.
    int flushTemporary(TemporaryFile& file) override {
        if (failFlushOf.count(file.target)) return EIO;
        return target().flushTemporary(file);
    }
    int copyFileWithProgress(const std::string& from, const std::string& to, const CopyChunkFinished& chunkFinished,
                             CopyTarget known) override {
        bool failed = false;
        const int rc = target().copyFileWithProgress(
            from, to,
            [&](std::uint64_t bytesSoFar) {
                if (failCopyAfterBytes >= 0 && bytesSoFar >= static_cast<std::uint64_t>(failCopyAfterBytes)) {
                    failed = true;
                    return false;
                }
                return chunkFinished(bytesSoFar);
            },
            known);
        return failed ? EIO : rc;
    }
    int readFile(const std::string& path, std::int64_t maxSize, const InputRules& rules, std::string& out) override {
        const auto failure = failReads.find(path);
        return failure != failReads.end() ? failure->second : target().readFile(path, maxSize, rules, out);
    }
    int openInput(const std::string& path, const InputRules& rules, InputFile& file) override {
        const auto failure = failReads.find(path);
        return failure != failReads.end() ? failure->second : target().openInput(path, rules, file);
    }
    bool revealItem(const std::string& item, const std::string& folder) override {
        revealed = true;
        revealedItem = item;
        revealedFolder = folder;
        return true;
    }

private:
    FileSystem* m_previous;
    std::set<std::string> m_spared;
};

// The ways a result write can fail, for tables of cases: the old target must
// stay as it was and no temporary file may be left.
struct WriteFault {
    const char* what;
    void (*inject)(FaultyFileSystem&);
};
inline const WriteFault kWriteFaults[] = {
    {"write fails at the first byte", [](FaultyFileSystem& f) { f.writableBytes = 0; }},
    {"write fails in the middle", [](FaultyFileSystem& f) { f.writableBytes = 16; }},
    {"rename fails", [](FaultyFileSystem& f) { f.failCommits = 1; }},
};

// Names of the temporary files (kTemporaryPrefix) in the folder.
inline std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::vector<std::string> all;
    realFileSystem().listFolder(folder, false, all);
    for (const std::string& name : all) {
        if (name.rfind(kTemporaryPrefix, 0) == 0) names.push_back(name);
    }
    return names;
}

}  // namespace platform
