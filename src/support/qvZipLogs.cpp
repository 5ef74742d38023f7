#include "support/qvZipLogs.h"

#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stream.h>
#include <wx/strconv.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <regex>
#include <vector>

#include "core/AppFolders.h"
#include "core/AppIdentity.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/cacheEntryLock.h"
#include "core/qvDateTime.h"
#include "core/qvLogging.h"
#include "core/supportArchiveState.h"
#include "platform/fileLock.h"
#include "platform/filesystem.h"
#include "platform/inputFile.h"
#include "platform/temporaryFiles.h"
#include "support/zipEntryNames.h"

namespace {

constexpr std::size_t kCopyBlockSize = 256 * 1024;
// Times an archive is made again without the files that could not be read whole.
constexpr int kMaxRebuilds = 3;
constexpr std::size_t kOutputBufferSize = 1024 * 1024;

wxString toWx(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

std::string toUtf8(const wxString& text) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The last "/"-separated component: on Linux a "\" belongs to the file name.
std::string lastComponent(const std::string& path) {
    const std::string trimmed = withoutTrailingSeparators(path);
    const std::size_t slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

wxDateTime timeOf(const platform::FileInfo& info) { return wxDateTime(wxLongLong(info.modifiedSeconds) * 1000); }

// The archive file: a temporary file beside the archive path, made only for this process,
// renamed over the archive path once everything reached it. It can seek, so the zip writer
// goes back to complete each entry's header, ZIP64 sizes included, instead of appending a
// descriptor that cannot hold them. A seek into what is still buffered costs no system call.
class ArchiveFileStream : public wxOutputStream {
public:
    explicit ArchiveFileStream(const std::string& target) {
        m_error = platform::fileSystem().createTemporary(target, m_file);
        m_open = m_error == 0;
        // Logs may hold what only the user should read.
        if (m_open && (m_error = platform::fileSystem().restrictTemporaryToOwner(m_file)) != 0) {
            platform::fileSystem().abandonTemporary(m_file);
            m_open = false;
        }
        if (!m_open) m_lasterror = wxSTREAM_WRITE_ERROR;
        m_buffer.reserve(kOutputBufferSize);
    }
    ~ArchiveFileStream() override { abandon(); }

    bool opened() const { return m_open; }
    // The first write error, 0 while every write succeeded.
    int error() const { return m_error; }
    bool IsSeekable() const override { return m_open; }

    // Writes what is buffered and renames the file over its target; 0 or the error.
    int commit() {
        flushBuffer();
        if (!m_open) return m_error;
        m_open = false;
        if (m_error == 0) {
            m_error = platform::fileSystem().commitTemporary(m_file);
        } else {
            platform::fileSystem().abandonTemporary(m_file);
        }
        return m_error;
    }
    void abandon() {
        if (m_open) platform::fileSystem().abandonTemporary(m_file);
        m_open = false;
    }

protected:
    size_t OnSysWrite(const void* data, size_t size) override {
        if (size >= kOutputBufferSize || m_cursor + size > kOutputBufferSize) flushBuffer();
        if (m_error != 0 || !m_open) {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
        if (size >= kOutputBufferSize) {
            fail(platform::fileSystem().appendTemporary(m_file, static_cast<const char*>(data), size));
        } else {
            if (m_cursor + size > m_buffer.size()) m_buffer.resize(m_cursor + size);
            std::memcpy(m_buffer.data() + m_cursor, data, size);
            m_cursor += size;
        }
        return m_error == 0 ? size : 0;
    }
    // The buffer holds the bytes from m_file.position on; m_cursor is where the next write lands.
    wxFileOffset OnSysTell() const override {
        return m_open ? static_cast<wxFileOffset>(m_file.position + static_cast<std::int64_t>(m_cursor))
                      : wxInvalidOffset;
    }
    wxFileOffset OnSysSeek(wxFileOffset offset, wxSeekMode mode) override {
        if (!m_open || m_error != 0) return wxInvalidOffset;
        const std::int64_t buffered = static_cast<std::int64_t>(m_buffer.size());
        std::int64_t target = offset;
        if (mode == wxFromCurrent) target += m_file.position + static_cast<std::int64_t>(m_cursor);
        if (mode == wxFromEnd) target += std::max(m_file.writtenEnd, m_file.position + buffered);
        if (target >= m_file.position && target <= m_file.position + buffered) {
            m_cursor = static_cast<std::size_t>(target - m_file.position);
            return target;
        }
        flushBuffer();
        std::int64_t reached = 0;
        fail(m_error == 0 ? platform::fileSystem().seekTemporary(m_file, target, SEEK_SET, reached) : 0);
        return m_error == 0 ? static_cast<wxFileOffset>(reached) : wxInvalidOffset;
    }

private:
    // Writes the buffer where it starts and leaves the file position where the cursor was.
    void flushBuffer() {
        if (m_open && m_error == 0 && !m_buffer.empty()) {
            const std::int64_t cursorAt = m_file.position + static_cast<std::int64_t>(m_cursor);
            fail(platform::fileSystem().appendTemporary(m_file, m_buffer.data(), m_buffer.size()));
            std::int64_t reached = 0;
            if (m_error == 0 && cursorAt != m_file.position)
                fail(platform::fileSystem().seekTemporary(m_file, cursorAt, SEEK_SET, reached));
        }
        m_buffer.clear();
        m_cursor = 0;
    }
    void fail(int rc) {
        if (rc == 0 || m_error != 0) return;
        m_error = rc;
        m_lasterror = wxSTREAM_WRITE_ERROR;
    }

    platform::TemporaryFile m_file;
    bool m_open = false;
    int m_error = 0;
    std::string m_buffer;
    std::size_t m_cursor = 0;
};

// File names read by the walks are UTF-8 on this system, whatever the process locale says.
class Utf8FileNames {
public:
    Utf8FileNames() : m_previous(wxConvFileName) { wxConvFileName = &wxConvUTF8; }
    ~Utf8FileNames() { wxConvFileName = m_previous; }
    Utf8FileNames(const Utf8FileNames&) = delete;
    Utf8FileNames& operator=(const Utf8FileNames&) = delete;

private:
    wxMBConv* m_previous;
};

// What the walks skip, compiled once per archive.
struct SkipPatterns {
    std::vector<std::regex> files;
    std::vector<std::regex> folders;
};

SkipPatterns compileSkipPatterns() {
    SkipPatterns patterns;
    patterns.files.emplace_back(R"(.*\.zip$)");
    patterns.folders.emplace_back(R"(.*(\\|\/)Final_Zip_To_Send$)");
    return patterns;
}

struct UnreadableFile {
    std::string path;
    std::string reason;
};

// Adds files and folders to one archive: every directory entry once, every file streamed in
// blocks. After a write failure nothing more is added.
class ZipLogsWriter {
public:
    ZipLogsWriter(wxZipOutputStream& zip, const ExcludedPathSet* excluded)
        : m_zip(zip),
          m_excluded(excluded && !excluded->empty() ? excluded : nullptr),
          m_patterns(compileSkipPatterns()),
          m_block(kCopyBlockSize) {}

    void addFileToZip(const qvUtf8String& path, const qvUtf8String& folder);
    void addFolderToZip(const qvUtf8String& path, const qvUtf8String& folder);

    bool failed() const { return !m_zip.IsOk(); }
    const ExcludedPathSet* excluded() const { return m_excluded; }
    const SkipPatterns& patterns() const { return m_patterns; }

    void addDirectoryEntry(const std::string& name, const wxDateTime& time) {
        if (name.empty() || failed() || !m_directories.insert(name).second) return;
        m_zip.PutNextDirEntry(toWx(name), time);
    }
    // The file as it was when opened: a log that grows meanwhile ends at its size then. One that
    // cannot be read that far (a read error, or it shrank) leaves a short entry behind, which the
    // zip writer cannot take back: the file is noted so that the archive is made again without it.
    void addFileEntry(platform::InputFile& file, const std::string& path, const std::string& name) {
        const std::int64_t size = file.info().size;
        if (failed() || !m_zip.PutNextEntry(new wxZipEntry(toWx(name), timeOf(file.info()), declaredSize(size))))
            return;
        int readError = 0;
        std::int64_t left = size;
        while (left > 0) {
            std::size_t got = 0;
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, m_block.size()));
            readError = file.read(m_block.data(), want, got);
            if (readError != 0 || got == 0) break;
            if (!m_zip.Write(m_block.data(), got).IsOk()) break;
            left -= static_cast<std::int64_t>(got);
        }
        m_zip.CloseEntry();
        if (left > 0 && !failed())
            m_unreadable.push_back({path, name + " (" + std::to_string(size) + " bytes): " +
                                              (readError != 0 ? "could not be read : " + platform::errorText(readError)
                                                              : std::string("shorter than when it was opened"))});
    }
    // Files whose entry came out short, with their skipped-list line.
    const std::vector<UnreadableFile>& unreadable() const { return m_unreadable; }

    // The size the entry is begun with. The zip writer keeps room for ZIP64 sizes in the local
    // header only when it is told a size past the 32-bit range; near that range the compressed
    // data of an incompressible file may pass it, so such a file is announced past it too (the
    // writer completes the header with the real sizes afterwards).
    static wxFileOffset declaredSize(std::int64_t size) {
        constexpr std::int64_t kZip32Limit = 0xFFFFFFFF;
        return size > kZip32Limit - kZip32Limit / 256 ? std::max(size, kZip32Limit + 1) : size;
    }

private:
    wxZipOutputStream& m_zip;
    const ExcludedPathSet* m_excluded;
    SkipPatterns m_patterns;
    std::vector<char> m_block;
    std::set<std::string> m_directories;
    std::vector<UnreadableFile> m_unreadable;
};

// Walks one folder into the archive: subfolders first, then files, never through a link.
class wxDirZipper_ : public wxDirTraverser {
public:
    wxDirZipper_(ZipLogsWriter& zipStream, const std::string& zipFolder, const std::string& basePath)
        : m_zipStream(zipStream), m_zipFolder(zipFolder), m_basePath(basePath), m_excludedPaths(zipStream.excluded()) {}

    wxDirTraverseResult OnFile(const wxString& found) override {
        if (m_zipStream.failed()) return wxDIR_STOP;
        const std::string path = toUtf8(found);
        if (!hasName(path)) return wxDIR_CONTINUE;
        if (matchesSkipPattern(path, m_zipStream.patterns().files)) return wxDIR_CONTINUE;
        if (isPathExcluded(m_excludedPaths, path)) return wxDIR_CONTINUE;
        // Links, FIFOs, sockets and devices are refused here, on the opened descriptor.
        platform::InputFile file;
        if (openInputFile(path, file, platform::kNoLinks).error) return wxDIR_CONTINUE;
        m_zipStream.addFileEntry(file, path, getEntryName(path));
        return wxDIR_CONTINUE;
    }

    wxDirTraverseResult OnDir(const wxString& found) override {
        if (m_zipStream.failed()) return wxDIR_STOP;
        const std::string path = toUtf8(found);
        if (!hasName(path)) return wxDIR_IGNORE;
        platform::FileInfo info;
        if (platform::fileSystem().info(path, false, info) != 0 || info.kind != platform::FileKind::Folder)
            return wxDIR_IGNORE;
        if (matchesSkipPattern(path, m_zipStream.patterns().folders)) return wxDIR_IGNORE;
        std::vector<std::string> names;
        platform::fileSystem().listFolder(path, false, names);
        if (!names.empty()) m_zipStream.addDirectoryEntry(getEntryName(path) + "/", timeOf(info));
        return wxDIR_CONTINUE;
    }

    // The archive folder, then the path below the walked folder's parent.
    std::string getEntryName(const std::string& path) const {
        std::string below = path;
        if (below.compare(0, m_basePath.size(), m_basePath) == 0) below.erase(0, m_basePath.size());
        return joinZipName(m_zipFolder, below);
    }

    // A name that is not UTF-8 reaches the walk empty: the path is then its folder's, which
    // must not be walked again.
    static bool hasName(const std::string& path) { return !path.empty() && path.back() != '/'; }

    static bool matchesSkipPattern(const std::string& path, const std::vector<std::regex>& patterns) {
        for (const std::regex& pattern : patterns) {
            if (std::regex_match(path, pattern)) return true;
        }
        return false;
    }

private:
    ZipLogsWriter& m_zipStream;
    std::string m_zipFolder;
    std::string m_basePath;
    const ExcludedPathSet* m_excludedPaths;
};

void ZipLogsWriter::addFileToZip(const qvUtf8String& path, const qvUtf8String& folder) {
    if (failed() || !pathExists(path)) return;
    if (isPathExcluded(m_excluded, path)) return;
    // Named by a collector that refused links; one swapped in since is not followed either: the
    // path is opened without following a link and the descriptor must be a regular file.
    platform::InputFile file;
    if (openInputFile(path, file, platform::kNoLinks).error) return;
    addDirectoryEntry(joinZipName(folder, "") + (folder.empty() ? "" : "/"), wxDateTime::Now());
    addFileEntry(file, path, joinZipName(folder, zipNameLevel(lastComponent(path))));
}

void ZipLogsWriter::addFolderToZip(const qvUtf8String& path, const qvUtf8String& folder) {
    if (failed() || !isFolder(path)) return;
    wxFileName name = wxFileName::DirName(toWx(path));
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    const std::string full = withoutTrailingSeparators(toUtf8(name.GetPath()));
    wxDir dir;
    {
        wxLogNull quiet;
        if (!dir.Open(toWx(full))) return;
    }
    addDirectoryEntry(joinZipName(folder, "") + (folder.empty() ? "" : "/"), wxDateTime::Now());
    const std::size_t slash = full.find_last_of('/');
    wxDirZipper_ zipper(*this, folder, slash == std::string::npos ? std::string() : full.substr(0, slash));
    platform::FileInfo info;
    if (platform::fileSystem().info(full, true, info) == 0)
        addDirectoryEntry(zipper.getEntryName(full) + "/", timeOf(info));
    dir.Traverse(zipper, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN | wxDIR_NO_FOLLOW);
}

using ContentMap = std::map<qvUtf8String, std::vector<qvUtf8String>>;

struct OwnPaths {
    qvUtf8String logFolder;
    qvUtf8String cacheFolder;
    qvUtf8String optionsFile;
    qvUtf8String presetsFolder;
};

// The failure text of the first own path that cannot be had; empty when all are there.
std::string fetchOwnPaths(OwnPaths& own) {
    if (getLogFolder(own.logFolder).error) return "no log folder";
    QvResult result = getCacheFolder(own.cacheFolder);
    if (!result.error && !getAppIdentity().optionsFileName.empty()) result = getOptionsIniFilePath(own.optionsFile);
    if (!result.error) result = getPresetsFolder(own.presetsFolder);
    return result.error ? std::string(result.messageText()) : std::string();
}

void addEverything(ZipLogsWriter& writer, const OwnPaths& own, const ContentMap& content) {
    if (!own.optionsFile.empty()) writer.addFileToZip(own.optionsFile, "");
    writer.addFolderToZip(own.cacheFolder, "");
    writer.addFolderToZip(own.logFolder, "");
    writer.addFolderToZip(own.presetsFolder, "");
    for (const auto& [folder, paths] : content) {
        for (const qvUtf8String& path : paths) {
            // A link is neither walked nor opened through.
            platform::FileInfo info;
            if (platform::fileSystem().info(path, false, info) == 0 && info.kind == platform::FileKind::Folder)
                writer.addFolderToZip(path, folder);
            else
                writer.addFileToZip(path, folder);
        }
    }
}

// Removes an archive in the making unless its run is still writing it.
QvResult removeUnlessHeld(const qvUtf8String& path) {
    const int rc = platform::removeUnheldTemporary(path);
    if (rc == 0 || rc == EWOULDBLOCK || rc == ENOENT) return QvResult();
    return QvResult("Impossible to remove file " + path + " : " + platform::errorText(rc));
}

// Empties the final-archive folder but for the archive just written and any archive a live run
// is still making (a run of an earlier build, which did not take turns); the first failure is
// logged and the rest is still removed.
void removeEarlierArchives(const qvUtf8String& finalFolder, const std::string& keptName) {
    std::vector<std::string> names;
    platform::fileSystem().listFolder(finalFolder, false, names);
    QvResult firstFailure;
    for (const std::string& name : names) {
        if (name == keptName) continue;
        const qvUtf8String path = joinPath(finalFolder, name);
        platform::FileInfo info;
        const bool known = platform::fileSystem().info(path, false, info) == 0;
        QvResult removed;
        if (known && info.kind == platform::FileKind::Folder)
            removed = removeFolderRecursif(path, 1, true);
        else if (known && info.kind == platform::FileKind::File && platform::isTemporaryName(name))
            removed = removeUnlessHeld(path);
        else
            removed = removeFile(path);
        if (removed.error && !firstFailure.error) firstFailure = removed;
    }
    if (firstFailure.error)
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "exportZipLogs",
                  "Impossible to clean Log Zip Folder : " + std::string(firstFailure.messageText()));
}

// The providers' exclusions and content for one archive. Files found unreadable by an earlier
// attempt are left out too, each with its skipped-list line, added after the exclusion provider
// made the list and before the content provider writes it.
ContentMap fetchContent(const std::vector<UnreadableFile>& unreadable, ExcludedPathSet& excluded) {
    excluded.clear();
    ContentMap content;
    const auto guarded = [](const auto& step) {
        try {
            step();
        } catch (const std::exception& e) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "exportZipLogs",
                      "Exception raised when getting the files to add to LogZip : " + std::string(e.what()));
        } catch (...) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "exportZipLogs",
                      "Unknown exception raised when getting the files to add to LogZip");
        }
    };
    guarded([&] {
        if (const LogZipExcludeCallback& exclude = zipExcludeCallback()) {
            for (const qvUtf8String& path : exclude())
                excluded.insert(normalizePathForExclusion(path));
        }
    });
    for (const UnreadableFile& file : unreadable) {
        excluded.insert(normalizePathForExclusion(file.path));
        skippedFileReasons().push_back(file.reason);
    }
    guarded([&] {
        if (const LogZipIncludeCallback& include = zipIncludeCallback()) content = include();
    });
    return content;
}

// Archives are named by the second: one made earlier in the same second (a second "-zipLogs", a
// second click on "Open Logs folder") has the new one's name and is replaced when the new one is
// committed, by the rename over it. Anything else by that name (a folder, a FIFO) is not ours to
// replace, and would be written through.
bool archiveNameTaken(const qvUtf8String& archivePath) {
    platform::FileInfo info;
    if (platform::fileSystem().info(archivePath, false, info) != 0) return false;
    return info.kind != platform::FileKind::File && info.kind != platform::FileKind::Link;
}

// Archive runs take turns, in one process or in several (the panel's "-zipLogs" and the settings
// window's button at once): each empties the extras folder and the final-archive folder that
// another would be filling, and names its archive by the second it starts writing. The lock is
// a cache entry's, a lock file beside the final-archive folder that stays there.
QvResult waitForArchiveTurn(const qvUtf8String& finalFolder, platform::FileLock& turn) {
    return lockCacheEntry(finalFolder, platform::LockMode::Exclusive, turn);
}

// Logs the reason an archive was not made and hands it to the caller.
qvUtf8String failed(const std::string& reason, std::string* failure) {
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, "exportZipLogs", reason);
    if (failure) *failure = reason;
    return "";
}

}  // namespace

std::string normalizePathForExclusion(const qvUtf8String& path) {
    wxFileName name(toWx(path));
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return toUtf8(name.GetFullPath());
}

bool isPathExcluded(const ExcludedPathSet* excluded, const qvUtf8String& path) {
    return excluded && !excluded->empty() && excluded->count(normalizePathForExclusion(path)) != 0;
}

qvUtf8String exportZipLogs(std::string* failure) {
    qvUtf8String finalFolder;
    const QvResult folderResult = getFinalLogFolder(finalFolder);
    if (folderResult.error) {
        if (failure) *failure = folderResult.messageText();
        return "";
    }
    platform::FileLock turn;
    if (const QvResult waited = waitForArchiveTurn(finalFolder, turn); waited.error)
        return failed("Impossible to zip logs : " + std::string(waited.messageText()), failure);
    const std::string archiveName =
        getAppIdentity().productName + "_logs_TO_SEND_" + getDateTimeNow(qvDateTimeFormats::FILE_NAME) + ".zip";
    const qvUtf8String archivePath = joinPath(finalFolder, archiveName);

    OwnPaths own;
    const std::string ownFailure = fetchOwnPaths(own);
    if (!ownFailure.empty()) return failed("Impossible to zip logs : " + ownFailure, failure);
    if (archiveNameTaken(archivePath)) return failed("Impossible to zip logs : log zip already exists", failure);
    Utf8FileNames utf8Names;
    // A file that cannot be read whole is left out and the archive made again, a bounded number
    // of times; after that the last archive made is delivered as it is.
    std::vector<UnreadableFile> unreadable;
    ExcludedPathSet excluded;
    for (int rebuilds = 0;; ++rebuilds) {
        ArchiveFileStream archive(archivePath);
        if (!archive.opened()) return failed("Impossible to zip logs : cannot create steamOut", failure);
        wxZipOutputStream zip(archive, -1, wxConvUTF8);
        if (!zip.IsOk()) return failed("Impossible to zip logs : cannot create zipStream", failure);

        const ContentMap content = fetchContent(unreadable, excluded);
        std::vector<UnreadableFile> found;
        std::string addFailure;
        lockLogFile();
        try {
            wxLogNull quiet;
            ZipLogsWriter writer(zip, &excluded);
            addEverything(writer, own, content);
            found = writer.unreadable();
        } catch (const std::exception& e) {
            addFailure = "Exception raised when files were added to LogZip : " + std::string(e.what());
        } catch (...) {
            addFailure = "Unknown exception raised when files were added to LogZip";
        }
        unlockLogFile();
        if (!addFailure.empty()) QV_LOG(qvLogLevels::ERR, addFailure);

        if (!found.empty() && rebuilds < kMaxRebuilds) {
            wxLogNull quiet;
            zip.Close();
            archive.abandon();
            unreadable.insert(unreadable.end(), found.begin(), found.end());
            continue;
        }
        for (const UnreadableFile& file : found)
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "exportZipLogs", "Incomplete file in LogZip : " + file.reason);

        bool closed = false;
        {
            wxLogNull quiet;
            closed = zip.Close();
        }
        int rc = archive.error();
        if (closed && rc == 0) rc = archive.commit();
        if (!closed || rc != 0) {
            archive.abandon();
            return failed("Impossible to zip logs : cannot write the archive" +
                              (rc != 0 ? " : " + platform::errorText(rc) : std::string()),
                          failure);
        }
        break;
    }
    // Earlier archives go only now: a run that fails leaves them as they were.
    removeEarlierArchives(finalFolder, archiveName);
    return archivePath;
}
