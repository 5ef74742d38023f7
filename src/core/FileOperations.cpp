#include "core/FileOperations.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string_view>
#include <string>
#include <utility>

#include "core/AtomicFileWriter.h"
#include "core/FilePath.h"
#include "platform/filesystem.h"
#include "platform/temporaryFiles.h"

namespace {

constexpr int kMaxRemovalDepth = 50;
// The symbolic links the system follows in one path (Linux's MAXSYMLINKS).
constexpr int kMaxLinksFollowed = 40;
constexpr size_t kMaxTrailingTrim = 10000;
const char* const kWritableProbeName = "WrenfoldTempFile_CheckWritableFolder.txt";

platform::FileSystem& fs() { return platform::fileSystem(); }

// Joins message pieces as plain bytes.
std::string concat(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces)
        text.append(piece);
    return text;
}

std::string native(const qvUtf8String& path, int flags) { return FilePath(path, flags).getPath(); }

// Looks at the entry itself: a symbolic link is reported as a link.
bool entryInfo(const std::string& path, platform::FileInfo& out) { return fs().info(path, false, out) == 0; }

bool targetInfo(const std::string& path, platform::FileInfo& out) { return fs().info(path, true, out) == 0; }

bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
    return a.device == b.device && a.inode == b.inode;
}

// The kind is the errno value's unless the caller knows better.
QvResult copyFailure(const qvUtf8String& from, const qvUtf8String& to, int error,
                     QvErrorKind kind = QvErrorKind::None) {
    return QvResult::systemFailure(kind == QvErrorKind::None ? errorKindOf(error) : kind, error,
                                   concat({"Unable to copy ", from, " to ", to, ". Error: ", std::to_string(error)}));
}

// Why a copy from `from` onto `to` cannot start, or success.
QvResult copyRefusal(const qvUtf8String& from, const qvUtf8String& to) {
    platform::FileInfo source;
    if (int rc = fs().info(from, true, source)) return copyFailure(from, to, rc);
    if (source.kind == platform::FileKind::Folder) return copyFailure(from, to, EISDIR);
    if (source.kind != platform::FileKind::File) return copyFailure(from, to, EINVAL, QvErrorKind::NotRegular);
    platform::FileInfo target;
    if (targetInfo(to, target)) {
        // A copy onto the source itself would truncate it.
        if (sameFile(source, target)) return copyFailure(from, to, EINVAL, QvErrorKind::Refused);
        if (target.kind == platform::FileKind::Folder) return copyFailure(from, to, EISDIR);
    }
    return QvResult();
}

// An existing entry that is neither a file nor a folder nor a link (a device):
// written into directly, since renaming over it would replace it.
bool isSpecialEntry(const std::string& path) {
    platform::FileInfo info;
    return entryInfo(path, info) && info.kind == platform::FileKind::Other;
}

// What isSameFile compares: the file itself, or its folder and name, or its text.
struct FileIdentity {
    enum Kind { Entry, InFolder, Text } kind = Text;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string text;
};

FileIdentity identityOf(const std::string& path) {
    FileIdentity identity;
    platform::FileInfo info;
    if (!path.empty() && targetInfo(path, info)) {
        identity.kind = FileIdentity::Entry;
        identity.device = info.device;
        identity.inode = info.inode;
        return identity;
    }
    const std::string folded = physicalAbsolutePath(path);
    const size_t slash = folded.find_last_of('/');
    const std::string folder = slash == 0 ? "/" : folded.substr(0, slash);
    // A missing file in an existing folder: that folder, however it is spelled, and the name.
    if (targetInfo(folder, info) && info.kind == platform::FileKind::Folder) {
        identity.kind = FileIdentity::InFolder;
        identity.device = info.device;
        identity.inode = info.inode;
        identity.text = folded.substr(slash + 1);
        return identity;
    }
    identity.text = folded;
    return identity;
}

bool isNameTrimmed(char c) { return c == ' ' || c == '.'; }

bool isReservedDeviceName(const std::string& name) {
    // Every reserved name has three or four letters: most names are ruled out by their length.
    if (name.size() != 3 && name.size() != 4) return false;
    static const std::array<const char*, 22> reserved = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                         "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                         "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    for (const char* r : reserved) {
        if (name == r) return true;
    }
    return false;
}

void guardReservedAndEmpty(std::string& name) {
    // Not insert(0, "_"): g++ 12 at -O2 warns falsely (-Wrestrict) about that form.
    if (isReservedDeviceName(name)) name = "_" + name;
    if (name.empty()) name = "noName";
}

}  // namespace

bool isFolder(const qvUtf8String& path) {
    platform::FileInfo info;
    return targetInfo(path, info) && info.kind == platform::FileKind::Folder;
}

bool pathExists(const qvUtf8String& path) { return FilePath(path, 0).exists(); }

bool isSymbolicLink(const qvUtf8String& path) {
    platform::FileInfo info;
    return platform::fileSystem().info(path, false, info) == 0 && info.kind == platform::FileKind::Link;
}

qvUtf8String getParentFolder(const qvUtf8String& path) { return FilePath(path, 0).getParentFolder(); }

qvUtf8String getFileName(const qvUtf8String& path) { return FilePath(path, 0).getFileName(isFolder(path)); }

qvUtf8String getExtension(const qvUtf8String& path, bool toLower) {
    // Nothing is copied but the extension.
    qvUtf8String extension(std::string(extensionOf(path)));
    if (toLower) extension.toLower();
    return extension;
}

int64_t getFileSize(const qvUtf8String& path) {
    platform::FileInfo info;
    return targetInfo(path, info) ? info.size : -1;
}

bool checkWritableFolder(const qvUtf8String& folder) {
    // Nothing of the probe may stay in the user's folder after any end of the run: a file with no
    // name, else a temporary of the run (locked while it is there, removed by a termination
    // signal, and by the next run's sweep after a kill), which a name already taken never stops.
    const int rc = fs().makeUnnamedFile(folder.toStdString());
    if (rc != EOPNOTSUPP) return rc == 0;
    platform::TemporaryFile probe;
    if (fs().createTemporary(concat({folder, qvUtf8String(getPathSeparator()), kWritableProbeName}), probe) != 0)
        return false;
    fs().abandonTemporary(probe);
    return true;
}

void listFolder(const qvUtf8String& folder, std::vector<qvUtf8String>& out, bool namesOnly) {
    out.clear();
    const std::string prefix = native(folder, FilePathFlag::BackSlashes | FilePathFlag::AddEndSeparator);
    std::vector<std::string> names;
    if (fs().listFolder(prefix, true, names) != 0) return;
    out.reserve(names.size());
    for (std::string& name : names) {
        out.emplace_back(namesOnly ? std::move(name) : prefix + name);
    }
}

QvResult createFolder(const qvUtf8String& path, FolderAccess access) {
    const qvUtf8String normalised(native(path, FilePathFlag::BackSlashes | FilePathFlag::RemoveEndSeparators));
    if (FilePath(normalised, 0).exists()) return QvResult();
    const int rc = fs().makeFolder(normalised, access == FolderAccess::Private);
    if (rc == 0 || rc == EEXIST) return QvResult();
    if (rc == EACCES) {
        return QvResult::systemFailure(
            rc, concat({"Impossible to create Directory at : ", normalised, " - Privilege Access Error"}));
    }
    return QvResult::systemFailure(
        rc, concat({"Impossible to create Directory at : ", normalised, " (error ", std::to_string(rc), ")"}));
}

QvResult createFolderRecursively(const qvUtf8String& path, FolderAccess access) {
    const qvUtf8String normalised(native(path, FilePathFlag::ForwardSlashes | FilePathFlag::RemoveEndSeparators));
    for (size_t i = 1; i < normalised.size(); ++i) {
        if (normalised[i] != '/' && normalised[i] != '\\') continue;
        QvResult level = createFolder(qvUtf8String(normalised.substr(0, i)), access);
        if (level.error) return level;
    }
    return createFolder(normalised, access);
}

QvResult makeMissingFolders(const std::string& path, std::vector<std::string>& made) {
    auto failure = [](int rc, const std::string& level) {
        return QvResult::systemFailure(
            rc, concat({"Impossible to create Directory at : ", level, " : ", platform::errorText(rc)}));
    };
    // The missing levels, innermost first, up to the first one that exists.
    std::vector<std::string> missing;
    std::string level = path.substr(0, path.find_last_not_of("/\\") + 1);
    while (!level.empty()) {
        platform::FileInfo info;
        const int rc = fs().info(level, true, info);
        if (rc == 0) {
            if (info.kind != platform::FileKind::Folder) return failure(ENOTDIR, level);
            break;
        }
        if (rc != ENOENT) return failure(rc, level);
        missing.push_back(level);
        const size_t separator = level.find_last_of("/\\");
        if (separator == std::string::npos) break;
        level.resize(level.find_last_not_of("/\\", separator) + 1);
    }
    for (auto next = missing.rbegin(); next != missing.rend(); ++next) {
        const int rc = fs().makeTrackedFolder(*next);
        platform::FileInfo info;
        if (rc == EEXIST && fs().info(*next, true, info) == 0 && info.kind == platform::FileKind::Folder) continue;
        if (rc != 0) return failure(rc, *next);
        made.push_back(*next);
    }
    return QvResult();
}

void removeFoldersMade(std::vector<std::string>& made) {
    std::vector<std::string> stayed;
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        const int rc = fs().removeFolder(*folder);
        if (rc == 0 || rc == ENOENT || rc == ENOTDIR) {
            platform::untrackFolderMade(*folder);
        } else {
            stayed.push_back(std::move(*folder));  // it holds something now, and so do those above it
        }
    }
    made.assign(std::make_move_iterator(stayed.rbegin()), std::make_move_iterator(stayed.rend()));
}

void keepFoldersMade(std::vector<std::string>& made) {
    for (const std::string& folder : made)
        platform::untrackFolderMade(folder);
    made.clear();
}

QvResult simpleCopyFile(const qvUtf8String& from, const qvUtf8String& to) {
    if (QvResult refused = copyRefusal(from, to); refused.error) return refused;
    if (isSpecialEntry(to)) {
        const int rc = fs().copyInto(from, to);
        return rc == 0 ? QvResult() : copyFailure(from, to, rc);
    }
    std::string temp;
    if (int rc = fs().copyToTemporary(from, to, temp)) return copyFailure(from, to, rc);
    if (int rc = fs().rename(temp, to)) {
        fs().removeFile(temp);
        return copyFailure(from, to, rc);
    }
    return QvResult();
}

QvResult moveFile(const qvUtf8String& from, const qvUtf8String& to) {
    // A rename between two names of one file succeeds and changes nothing:
    // refused like a copy onto itself.
    platform::FileInfo source, target;
    if (entryInfo(from, source) && entryInfo(to, target) && sameFile(source, target)) {
        return copyFailure(from, to, EINVAL, QvErrorKind::Refused);
    }
    if (fs().rename(from, to) == 0) return QvResult();

    // Another volume (or a rename refused): copy beside the target, remove the
    // source, then rename over the target, so the old target stays until the
    // new content is complete and the source is gone.
    if (QvResult refused = copyRefusal(from, to); refused.error) return refused;
    if (isSpecialEntry(to)) {
        if (int rc = fs().copyInto(from, to)) return copyFailure(from, to, rc);
        return removeFile(from);
    }
    std::string temp;
    if (int rc = fs().copyToTemporary(from, to, temp)) return copyFailure(from, to, rc);
    QvResult removal = removeFile(from);
    if (removal.error) {
        fs().removeFile(temp);
        return removal;
    }
    if (int rc = fs().rename(temp, to)) {
        // Put the content back at the source before giving up.
        std::string restored;
        if (fs().rename(temp, from) != 0 && fs().copyToTemporary(temp, from, restored) == 0 &&
            fs().rename(restored, from) == 0) {
            fs().removeFile(temp);
        }
        return copyFailure(from, to, rc);
    }
    return QvResult();
}

QvResult removeFile(const qvUtf8String& path) {
    platform::FileInfo info;
    const int rc = fs().info(path, false, info);
    if (rc == ENOENT || rc == ENOTDIR) return QvResult();
    if (int failed = fs().removeFile(path))
        return QvResult::systemFailure(failed, concat({"Impossible to remove file ", path}));
    return QvResult();
}

QvResult removeResultFile(const qvUtf8String& path) {
    platform::FileInfo info;
    if (fs().info(path, false, info) != 0) return QvResult();
    if (info.kind != platform::FileKind::File && info.kind != platform::FileKind::Link) return QvResult();
    if (int failed = fs().removeFile(path))
        return QvResult::systemFailure(failed, concat({"Impossible to remove file ", path}));
    return QvResult();
}

std::shared_ptr<const platform::HeldEntry> entryAt(const qvUtf8String& path) {
    auto held = std::make_shared<platform::HeldEntry>();
    if (held->hold(path.toStdString()) != 0) return nullptr;
    return held;
}

QvResult removeEmptyFolder(const qvUtf8String& folder) {
    if (int rc = fs().removeFolder(folder)) {
        return QvResult::systemFailure(
            rc, concat({"Impossible to remove Directory at : ", folder, " : ", platform::errorText(rc)}));
    }
    return QvResult();
}

QvResult removeFolderRecursif(const qvUtf8String& folder, int depth, bool removeSelf) {
    if (depth > kMaxRemovalDepth) return QvResult("removeFolderRecursif - Max Depth Reached");
    // Listed without following a link at the folder's own path, and entries
    // are examined as themselves: a link is removed, never walked into.
    const std::string self = native(folder, FilePathFlag::BackSlashes | FilePathFlag::RemoveEndSeparators);
    const std::string prefix = native(folder, FilePathFlag::BackSlashes | FilePathFlag::AddEndSeparator);
    std::vector<std::string> names;
    fs().listFolder(self.empty() ? prefix : self, false, names);
    for (const std::string& name : names) {
        const qvUtf8String entry(prefix + name);
        platform::FileInfo info;
        const bool folderEntry = entryInfo(entry, info) && info.kind == platform::FileKind::Folder;
        QvResult result = folderEntry ? removeFolderRecursif(entry, depth + 1, true) : removeFile(entry);
        if (result.error) return result;
    }
    return removeSelf ? removeEmptyFolder(folder) : QvResult();
}

QvResult cleanFolder(const qvUtf8String& folder) {
    platform::FileInfo info;
    if (!entryInfo(folder, info) || !pathExists(folder)) return QvResult();
    // A link to a folder is not a folder here: its target is never emptied.
    if (info.kind != platform::FileKind::Folder) {
        return QvResult("cleanFolder - FolderPath input is not a folder");
    }
    return removeFolderRecursif(folder, 0, false);
}

qvUtf8String makeValidFileName(const qvUtf8String& name) {
    // Control characters and the characters Windows forbids in a name are left out.
    static constexpr std::array<bool, 256> kLeftOut = [] {
        std::array<bool, 256> leftOut{};
        for (int byte = 0; byte < 32; ++byte)
            leftOut[byte] = true;
        for (unsigned char c : std::string_view("<>:\"/\\|?*"))
            leftOut[c] = true;
        return leftOut;
    }();
    std::string valid;
    valid.reserve(name.size());
    // Kept bytes go over in runs: most names lose nothing.
    size_t runStart = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (!kLeftOut[static_cast<unsigned char>(name[i])]) continue;
        valid.append(name, runStart, i - runStart);
        runStart = i + 1;
    }
    valid.append(name, runStart, name.size() - runStart);
    guardReservedAndEmpty(valid);
    size_t trimmed = 0;
    while (!valid.empty() && isNameTrimmed(valid.back()) && trimmed < kMaxTrailingTrim) {
        valid.pop_back();
        ++trimmed;
    }
    // The trim can leave an empty or reserved name ("...", "CON."): guard again.
    guardReservedAndEmpty(valid);
    return qvUtf8String(std::move(valid));
}

// Rebinds the stream; it takes the error state of the new opening.
void openOutputFileStream(std::ofstream& stream, const qvUtf8String& path, const std::ios_base::openmode& mode) {
    if (stream.is_open()) stream.close();
    stream.clear();
    // Opening a folder succeeds on POSIX for some modes: refuse it explicitly.
    platform::FileInfo info;
    if (targetInfo(path, info) && info.kind == platform::FileKind::Folder) {
        stream.setstate(std::ios_base::failbit);
        return;
    }
    stream.open(path, mode | std::ios_base::out);
}

namespace {

QvResult readFailure(int error, const qvUtf8String& path, const platform::InputRules& rules) {
    QvErrorKind kind = errorKindOf(error);
    // What the reader refuses: any entry that is not a regular file, a link the rules refuse,
    // and a file of another user when the rules ask for the user's own.
    if (error == EINVAL || (error == ELOOP && !rules.followLinks)) kind = QvErrorKind::NotRegular;
    if (error == EPERM && rules.ownedByUser) kind = QvErrorKind::Refused;
    return QvResult::systemFailure(kind, error, "Impossible to read " + path + " : " + platform::errorText(error));
}

}  // namespace

QvResult readWholeFile(const qvUtf8String& path, std::string& out, int64_t maxSize, const platform::InputRules& rules) {
    const int rc = fs().readFile(path, maxSize, rules, out);
    return rc == 0 ? QvResult() : readFailure(rc, path, rules);
}

QvResult openInputFile(const qvUtf8String& path, platform::InputFile& file, const platform::InputRules& rules) {
    const int rc = fs().openInput(path, rules, file);
    return rc == 0 ? QvResult() : readFailure(rc, path, rules);
}

QvResult writeFileContent(const qvUtf8String& path, const qvUtf8String& text) {
    AtomicFileWriter writer(path);
    if (const QvResult opened = writer.open(); opened.error)
        return QvResult::systemFailure(opened.systemError(), "Can't open output file stream");
    writer.write(text);
    if (const QvResult done = writer.commit(); done.error)
        return QvResult::systemFailure(
            done.systemError(), concat({"Can't write output file stream : ", platform::errorText(done.systemError())}));
    return QvResult();
}

namespace {

// Whether the path is absolute and has nothing to fold: no "\\", no empty, "." or ".." part.
bool isFoldedAbsolutePath(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    size_t partStart = 1;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] == '\\') return false;
        if (i == path.size() || path[i] == '/') {
            const std::string_view part = path.substr(partStart, i - partStart);
            if (part.empty() || part == "." || part == "..") return false;
            partStart = i + 1;
        }
    }
    return true;
}

// A relative path after the working folder; an absolute one as it is.
std::string withWorkingFolder(const std::string& path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return path;
    std::error_code ignored;
    return std::filesystem::current_path(ignored).string() + "/" + path;
}

}  // namespace

std::string foldedAbsolutePath(const std::string& path) {
    // Most paths are folded already: they are given back without being taken apart.
    if (isFoldedAbsolutePath(path)) return path;
    const std::string absolute = withWorkingFolder(path);
    std::vector<std::string_view> parts;
    std::string_view rest(absolute);
    while (!rest.empty()) {
        const size_t cut = rest.find_first_of("/\\");
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string folded;
    for (std::string_view part : parts)
        folded.append("/").append(part);
    return folded.empty() ? "/" : folded;
}

namespace {

bool isParentPart(std::string_view path, size_t start, size_t end) {
    return end - start == 2 && path[start] == '.' && path[start + 1] == '.';
}

// Where the path's last ".." part ends, or npos when it has none.
size_t endOfLastParentPart(std::string_view path) {
    size_t found = std::string_view::npos;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        if (isParentPart(path, start, i)) found = i;
        start = i + 1;
    }
    return found;
}

// The path up to its last ".." resolved part by part: each existing entry by the system, the
// parts below a missing one as text (a folder made there later holds them), ".." as text.
std::string resolvedPartByPart(std::string_view head) {
    std::string resolved = "/";
    size_t missingParts = 0;  // at the end of resolved
    size_t start = 0;
    for (size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] != '/' && head[i] != '\\') continue;
        const std::string_view part = head.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            resolved.resize(std::max<size_t>(resolved.find_last_of('/'), 1));
            if (missingParts > 0) --missingParts;
            continue;
        }
        std::string next = resolved == "/" ? "/" + std::string(part) : resolved + "/" + std::string(part);
        if (missingParts == 0 && fs().resolvedPath(next, resolved) == 0) continue;
        ++missingParts;
        resolved = std::move(next);
    }
    return resolved;
}

}  // namespace

std::string physicalAbsolutePath(const std::string& path) {
    const std::string absolute = withWorkingFolder(path);
    const size_t headEnd = endOfLastParentPart(absolute);
    if (headEnd == std::string::npos) return foldedAbsolutePath(absolute);
    const std::string head = absolute.substr(0, headEnd);
    std::string resolved;
    if (fs().resolvedPath(head, resolved) != 0) resolved = resolvedPartByPart(head);
    return foldedAbsolutePath(resolved + absolute.substr(headEnd));
}

QvResult writeThroughTarget(const qvUtf8String& path, qvUtf8String& target) {
    const QvResult tooManyLinks =
        QvResult::systemFailure(QvErrorKind::NotRegular, ELOOP,
                                concat({"Cannot open ", path.toStdString(), " : ", platform::errorText(ELOOP)}));
    // The system counts every link it goes through on the way, those of the folders included
    // ("d/l" where d leads to "." and l to "d/l2" ...): it alone says whether it follows them all.
    platform::FileInfo reached;
    if (fs().info(path.toStdString(), true, reached) == ELOOP) return tooManyLinks;
    std::string at = path.toStdString();
    for (int links = 0;; ++links) {
        platform::FileInfo info;
        const int looked = fs().info(at, false, info);
        const bool isLink = looked == 0 && info.kind == platform::FileKind::Link;
        // The system refuses a path through more links than it follows, or through a loop: so does
        // the write (the chain may have changed since). A path its look fails on otherwise is left
        // for the write to report.
        if (looked == ELOOP || (isLink && links == kMaxLinksFollowed)) return tooManyLinks;
        std::string text;
        if (!isLink || fs().linkText(at, text) != 0) break;
        if (text.empty() || text[0] != '/') {
            const std::string folded = physicalAbsolutePath(at);
            text = folded.substr(0, folded.find_last_of('/') + 1) + text;
        }
        at = physicalAbsolutePath(text);
    }
    target = qvUtf8String(at);
    return QvResult();
}

bool isSameFile(const qvUtf8String& first, const qvUtf8String& second) {
    const FileIdentity a = identityOf(first);
    const FileIdentity b = identityOf(second);
    return a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.text == b.text;
}

QvResult getDocumentsFolder(qvUtf8String& out) {
    std::string folder;
    if (fs().documentsFolder(folder) != 0) {
        return QvResult::failure(QvErrorKind::NotFound, "Can't get Documents folder location using SHGetFolderPathW.");
    }
    out = folder;
    return QvResult();
}

void revealInExplorer(const qvUtf8String& path) {
    qvUtf8String folder = getParentFolder(path);
    if (folder.empty()) folder = ".";
    const bool itemExists = pathExists(path);
    if (!itemExists && !pathExists(folder)) return;
    fs().revealItem(itemExists ? path : qvUtf8String(), folder);
}
