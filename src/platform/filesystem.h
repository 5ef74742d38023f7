#pragma once
// File-system calls of the operating system, behind one interface so that the
// core file operations stay portable and tests can inject failures.
//
// Paths are UTF-8 bytes, used as given. Functions returning int give 0 on
// success and an errno value on failure.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class FileKind { File, Folder, Link, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Last modification, seconds and nanoseconds since 1970-01-01 UTC.
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
};

class FileSystem {
 public:
    virtual ~FileSystem() = default;

    // True when something exists at the path (links followed).
    virtual bool exists(const std::string& path) = 0;
    // Type, size and identity of the entry; with followLinks false a link is
    // reported as FileKind::Link.
    virtual int info(const std::string& path, bool followLinks, FileInfo& out) = 0;

    // Entry names of a folder in system order, without "." and "..". With
    // followLink false, a symbolic link at the folder's path is not listed through.
    virtual int listFolder(const std::string& folder, bool followLink,
                                                  std::vector<std::string>& names) = 0;
    // privateAccess: owner-only folder (mode 0700); otherwise 0777 less umask.
    virtual int makeFolder(const std::string& path, bool privateAccess) = 0;
    virtual int removeFolder(const std::string& path) = 0;   // empty folders only
    virtual int removeFile(const std::string& path) = 0;     // unlink: never a folder
    virtual int rename(const std::string& from, const std::string& to) = 0;

    // Creates a new file (never opening an existing one or following a link)
    // holding the bytes. A file it made and could not fill is removed again.
    virtual int createNewFile(const std::string& path, const std::string& bytes) = 0;
    // Writes the bytes into a new, uniquely named file in the folder that holds
    // `beside`, flushed to disk and closed; its path goes to tempPath. A file
    // that could not be completed is removed. `opened` tells whether the file
    // could be created at all.
    virtual int writeTemporary(const std::string& beside, const std::string& bytes,
                                                          std::string& tempPath, bool& opened) = 0;
    // Copies the regular file `from` into a new, uniquely named file in the
    // folder that holds `beside`; its path goes to tempPath.
    virtual int copyToTemporary(const std::string& from, const std::string& beside,
                                                            std::string& tempPath) = 0;
    // Writes the bytes straight into an existing entry that is not a regular
    // file (a device such as /dev/null), where a rename over it would be wrong.
    virtual int writeInto(const std::string& path, const std::string& bytes, bool& opened) = 0;
    // Copies the regular file `from` straight into such an entry.
    virtual int copyInto(const std::string& from, const std::string& to) = 0;

    // The user's Documents folder: XDG_DOCUMENTS_DIR, else $HOME/Documents.
    virtual int documentsFolder(std::string& out) = 0;
    // Shows the item in the desktop's file manager; false when nothing could be started.
    virtual bool revealItem(const std::string& item, const std::string& folder) = 0;
};

// The file system in use: the real one unless a test installed another.
FileSystem& fileSystem();
// Installs a file system (nullptr: the real one again); returns the previous one.
FileSystem* setFileSystem(FileSystem* fs);
// The real file system of this platform.
FileSystem& realFileSystem();

// Text of an errno value.
std::string errorText(int error);

}  // namespace platform
