#include "media/asideFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/Fnv1a64.h"
#include "core/otherRunWait.h"
#include "core/qvLogging.h"
#include "platform/filesystem.h"
#include "platform/heldRecord.h"
#include "platform/inputFile.h"
#include "platform/renameBackOnSignal.h"

bool isPresentButNotRegularFile(const qvUtf8String& path) {
    platform::InputFile file;
    return openInputFile(path, file).is(QvErrorKind::NotRegular);
}

namespace {

// A record: its header, the kind, the original, the aside name and the aside file's identity, each
// ended by a line break; or, where a path holds a line break (a folder's name may), the header of
// that form and each field ended by a NUL, which no path holds. Records name their file by what a
// re-plug, a remount or a reboot leaves as it was: "file <size> <digest>" (of its bytes) or
// "link <size> <digest>" (of its text). Earlier versions wrote "<device> <inode>" under the first
// two headers, which are still read: a drive comes back under another device number, and exFAT
// numbers its files anew, so those numbers hold only while the drive stays.
struct RecordForm {
    const char* header;
    bool byNumbers;  // the identity is "<device> <inode>"
    char end;        // of each field
};
constexpr RecordForm kRecordForms[] = {
    {"wrenfold moved aside 1", true, '\n'},
    {"wrenfold moved aside 2", true, '\0'},
    {"wrenfold moved aside 3", false, '\n'},
    {"wrenfold moved aside 4", false, '\0'},
};

// What a digest of a regular file covers: companions are a few kilobytes, and a user's large file
// under a companion's name costs no more to tell than this.
constexpr std::int64_t kDigestedBytes = 1 << 20;

// The names a trim gives a companion of each kind.
struct CompanionNames {
    AsideKind kind;
    const char* text;         // in log lines and records
    const char* extension;    // of the original
    const char* asideSuffix;  // after the original's name without extension
};
constexpr CompanionNames kCompanions[] = {
    {AsideKind::Sidecar, "Sidecar", ".sidecar", "_tempRenamed.sidecar"},
    {AsideKind::RMD, "RMD", ".RMD", "_tempRmd.RMD"},
};

const CompanionNames& namesOf(AsideKind kind) { return kCompanions[kind == AsideKind::Sidecar ? 0 : 1]; }

const char* kindText(AsideKind kind) { return namesOf(kind).text; }

// The entry at path itself (a link is not followed); false when there is none.
bool entryInfo(const std::string& path, platform::FileInfo& info) {
    return platform::fileSystem().info(path, false, info) == 0;
}

// Whether path names a regular file, itself or through links.
bool leadsToFile(const std::string& path) {
    platform::FileInfo info;
    return platform::fileSystem().info(path, true, info) == 0 && info.kind == platform::FileKind::File;
}

// Moves the companion at aside back to original, never over a file that came there meanwhile (an
// editor saving new settings): that newer file stays, the earlier companion is kept beside it under
// a free name, and a WARN line names both.
QvResult putCompanionBack(AsideKind kind, const std::string& aside, const std::string& original) {
    std::string keptAs(4096, '\0');
    const int rc = platform::putBackBesideAsOneStep(aside.c_str(), original.c_str(), keptAs.data(), keptAs.size());
    if (rc != 0)
        return QvResult::systemFailure(
            rc, "Impossible to move " + aside + " to " + original + " : " + platform::errorText(rc));
    keptAs.resize(std::char_traits<char>::length(keptAs.c_str()));
    if (!keptAs.empty())
        QV_LOG_AS(qvLogLevels::WARN, __FILE__, "putCompanionBack",
                  std::string(kindText(kind)) + " kept as " + keptAs + " : a newer file took its name " + original);
    return QvResult();
}

// Whether the companion, back under its name (or beside a newer one), is so on the device: its
// record goes only then, so that a power cut or a pulled drive in between leaves the record, by
// which a later run finds the companion back. A flush that fails is logged.
bool backOnTheDevice(const std::string& original) {
    const int rc = platform::flushPutBack(original);
    if (rc != 0)
        QV_LOG_AS(qvLogLevels::WARN, __FILE__, "putCompanionBack",
                  "Companion put back, not yet flushed to its device : " + original + " - " + platform::errorText(rc) +
                      " : its record stays");
    return rc == 0;
}

// The folder of the records, made when create says so; empty when there is none, and when what
// lies there is no folder of the program's own (a link to another folder, another user's folder),
// which is then left as it is, with a WARN line.
std::string recordFolder(bool create) {
    qvUtf8String appData;
    if (getAppDataFolder(appData).error) return std::string();
    const std::string folder = (appData + "/Moved_Aside").toStdString();
    int refused = platform::checkRecordFolder(folder);
    if (refused == ENOENT && create && !createFolderRecursively(folder, FolderAccess::Private).error)
        refused = platform::checkRecordFolder(folder);
    if (refused == 0) return folder;
    if (refused != ENOENT)
        QV_LOG(qvLogLevels::WARN, "Records of files moved aside neither read nor written : " + folder +
                                      " is no folder of the program's own - " + platform::errorText(refused));
    return std::string();
}

// What a record knows its file by (see kRecordForms): a regular file by its size and a digest of
// its first kDigestedBytes bytes, a symbolic link by its text's. Not by its modification time:
// exFAT keeps 10 ms and FAT 2 s on the device while the kernel shows nanoseconds until a remount,
// so the time would change on exactly the re-plug a record must outlive; and the same bytes under
// the aside name give the user back the very companion, whatever their time.
struct ContentIdentity {
    bool link = false;
    std::int64_t size = 0;
    std::uint64_t digest = 0;
    bool operator==(const ContentIdentity&) const = default;
};

struct AsideRecord {
    std::string kind;
    std::string original;
    std::string aside;
    bool byNumbers = false;  // a record of an earlier version: device and inode
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    ContentIdentity content;
};

// The identity of the entry at path itself (a link is not followed); false for any other kind of
// entry, or one that cannot be read whole.
bool contentOf(const std::string& path, ContentIdentity& out) {
    platform::FileInfo entry;
    if (!entryInfo(path, entry)) return false;
    Fnv1a64 digest;
    if (entry.kind == platform::FileKind::Link) {
        std::string text;
        if (platform::fileSystem().linkText(path, text) != 0) return false;
        digest.update(text);
        out = {true, static_cast<std::int64_t>(text.size()), digest.value()};
        return true;
    }
    platform::InputFile file;
    if (entry.kind != platform::FileKind::File || openInputFile(path, file, platform::kNoLinks).error) return false;
    std::string bytes(static_cast<std::size_t>(std::min(file.info().size, kDigestedBytes)), '\0');
    std::size_t got = 0;
    if (file.readFull(bytes.data(), bytes.size(), got) != 0 || got != bytes.size()) return false;
    digest.update(bytes);
    out = {false, file.info().size, digest.value()};
    return true;
}

// Whether the entry at path is the file the record names (a linked companion is the link itself).
// A regular file of another size is not read.
bool isRecordedFile(const AsideRecord& record, const std::string& path) {
    platform::FileInfo entry;
    if (!entryInfo(path, entry) || (entry.kind != platform::FileKind::File && entry.kind != platform::FileKind::Link))
        return false;
    if (record.byNumbers) return entry.device == record.device && entry.inode == record.inode;
    ContentIdentity content;
    return (entry.kind == platform::FileKind::Link || entry.size == record.content.size) && contentOf(path, content) &&
           content == record.content;
}

// "file <size> <digest>" or "link <size> <digest>", the digest in 16 lower-case hex digits.
std::string identityText(const ContentIdentity& content) {
    char hex[16];
    const std::size_t digits = static_cast<std::size_t>(std::to_chars(hex, hex + 16, content.digest, 16).ptr - hex);
    return std::string(content.link ? "link " : "file ") + std::to_string(content.size) + " " +
           std::string(16 - digits, '0') + std::string(hex, digits);
}

std::string recordText(const AsideRecord& record) {
    const bool lines = record.original.find('\n') == std::string::npos && record.aside.find('\n') == std::string::npos;
    const RecordForm& form = kRecordForms[lines ? 2 : 3];
    std::string text;
    for (const std::string& field :
         {std::string(form.header), record.kind, record.original, record.aside, identityText(record.content)}) {
        text += field;
        text += form.end;
    }
    return text;
}

// The field of text at `at` up to `end` or the text's end (as a last line may be), `at` then past
// it; false at the text's end.
bool nextField(const std::string& text, std::size_t& at, char end, std::string& field) {
    if (at >= text.size()) return false;
    const std::size_t stop = std::min(text.find(end, at), text.size());
    field.assign(text, at, stop - at);
    at = stop + 1;
    return true;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& out, int base = 10) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
}

bool parseNumbers(const std::string& identity, AsideRecord& record) {
    const std::size_t space = identity.find(' ');
    return space != std::string::npos && parseNumber(identity.substr(0, space), record.device) &&
           parseNumber(identity.substr(space + 1), record.inode);
}

bool parseContent(std::string_view identity, ContentIdentity& content) {
    const std::size_t second = identity.find(' ', 5);
    const std::string_view kind = identity.substr(0, 5);
    if ((kind != "file " && kind != "link ") || second == std::string_view::npos || identity.size() != second + 1 + 16)
        return false;
    content.link = kind == "link ";
    return parseNumber(identity.substr(5, second - 5), content.size) && content.size >= 0 &&
           parseNumber(identity.substr(second + 1), content.digest, 16);
}

bool parseRecord(const std::string& text, AsideRecord& record) {
    const auto form = std::find_if(std::begin(kRecordForms), std::end(kRecordForms), [&](const RecordForm& f) {
        return text.compare(0, std::char_traits<char>::length(f.header) + 1, std::string(f.header) + f.end) == 0;
    });
    if (form == std::end(kRecordForms)) return false;
    std::size_t at = 0;
    std::string header, identity;
    if (!nextField(text, at, form->end, header) || !nextField(text, at, form->end, record.kind) ||
        !nextField(text, at, form->end, record.original) || !nextField(text, at, form->end, record.aside) ||
        !nextField(text, at, form->end, identity) || (record.kind != "Sidecar" && record.kind != "RMD"))
        return false;
    record.byNumbers = form->byNumbers;
    return (form->byNumbers ? parseNumbers(identity, record) : parseContent(identity, record.content)) &&
           !record.original.empty() && !record.aside.empty();
}

// The record of a file that a trim's SDK was writing, by an earlier version: its path and
// identity. Never acted on.
constexpr const char* kOutputRecordHeader = "wrenfold trim output 1";

bool isOutputRecord(const std::string& text) {
    const std::string header = std::string(kOutputRecordHeader) + "\n";
    return text.compare(0, header.size(), header) == 0;
}

// The folder of a path as the file system reads it: up to its last "/" ("\" is a name's byte).
std::string_view folderOf(std::string_view path) { return path.substr(0, std::min(path.rfind('/'), path.size())); }

// Whether the record names what a trim moves: a companion under its own absolute name and its
// aside name, in one folder, whatever bytes the folder's name holds. Any other pair (a user's file
// as the aside file, two folders, also where a "\" in the companion's own name, which the trims'
// path parsing reads as a separator, puts the aside name in another folder) is never acted on, and
// never recorded.
bool namesACompanion(const AsideRecord& record) {
    for (const CompanionNames& names : kCompanions) {
        if (record.kind != names.text) continue;
        const std::string& original = record.original;
        const std::size_t extension = std::char_traits<char>::length(names.extension);
        return !original.empty() && original[0] == '/' && original.size() > extension &&
               original.compare(original.size() - extension, extension, names.extension) == 0 &&
               record.aside == asideNameOf(names.kind, original).toStdString() &&
               folderOf(original) == folderOf(record.aside);
    }
    return false;
}

#define ASIDE_LOG(level, message) QV_LOG_AS((level), __FILE__, "putBackFilesLeftAside", (message))

// Takes the lock of the companion at path without waiting (see FileLock::tryLockExisting): through
// a symbolic link when it leads to a regular file, so that a linked companion is held as the file
// it names, else the entry itself.
int lockCompanion(platform::FileLock& hold, const std::string& path) {
    platform::FileInfo entry, target;
    const bool linkToFile = entryInfo(path, entry) && entry.kind == platform::FileKind::Link &&
                            platform::fileSystem().info(path, true, target) == 0 &&
                            target.kind == platform::FileKind::File;
    return hold.tryLockExisting(path, linkToFile);
}

// The record of a run that no longer runs, read: false, with a WARN line, when it is none that a
// run acts on (see putBackFilesLeftAside), and so is dropped.
bool readRecord(const std::string& text, AsideRecord& record) {
    if (isOutputRecord(text)) {
        ASIDE_LOG(qvLogLevels::WARN, "Record of a trim output of an earlier version : dropped, its file left as it is");
        return false;
    }
    if (!parseRecord(text, record)) {
        ASIDE_LOG(qvLogLevels::WARN, "Unreadable record of a file moved aside : dropped");
        return false;
    }
    if (!namesACompanion(record)) {
        ASIDE_LOG(qvLogLevels::WARN, "Record of a file moved aside names no " + record.kind +
                                         " and its aside name in one folder : dropped : From " + record.aside + " to " +
                                         record.original);
        return false;
    }
    return true;
}

// Whether the aside entry is the file the record names.
bool recordedEntryIsAside(const AsideRecord& record) { return isRecordedFile(record, record.aside); }

// Whether the file the record names is back: under the original name, or beside a newer one under
// an earlier name (see platform::putBackBeside), the first that was free when it went there.
bool isBack(const AsideRecord& record) {
    if (isRecordedFile(record, record.original)) return true;
    std::string name(record.original.size() + 32, '\0');
    platform::FileInfo entry;
    for (int attempt = 1; attempt <= platform::kEarlierNames; ++attempt) {
        if (!platform::earlierName(record.original.c_str(), attempt, name.data(), name.size())) return false;
        const std::string path(name.c_str());
        if (!entryInfo(path, entry)) return false;
        if (isRecordedFile(record, path)) return true;
    }
    return false;
}

// A record whose file is not under the aside name, in a sweep; true when it is done with. One of an
// earlier version is dropped: its numbers may name nothing any more. One that knows its file by
// content is done with once the file is back; until then its drive may be away, another drive may
// stand at its mount point (camera cards look alike, and a card in the same reader gets the same
// device number), or the drive may be back with the file yet to be seen, so it waits for a later
// run.
bool settleUnmatched(const AsideRecord& record) {
    const std::string names = " : From " + record.aside + " to " + record.original;
    platform::FileInfo asideInfo;
    const bool back = !record.byNumbers && isBack(record);
    if (record.byNumbers || (back && entryInfo(record.aside, asideInfo))) {
        ASIDE_LOG(qvLogLevels::WARN, "Record of a file moved aside no longer matches its files : dropped" + names);
        return true;
    }
    if (back) {
        ASIDE_LOG(qvLogLevels::INFO, "Record of a file moved aside whose file is back : dropped" + names);
        return true;
    }
    ASIDE_LOG(qvLogLevels::INFO, "Record of a file moved aside whose file is not there : kept for a later run" + names);
    return false;
}

// Puts back the companion of the record of a run that no longer runs, its aside file held by this
// run meanwhile, so that a run of its clip waits; true when the record is done with. Under the
// original name, nothing or a newer companion (a file, or a link to one, that the user saved) may
// lie; anything else drops the record.
bool putBackHeld(const AsideRecord& record) {
    if (!recordedEntryIsAside(record)) return settleUnmatched(record);
    platform::FileInfo originalInfo;
    if (entryInfo(record.original, originalInfo) && !leadsToFile(record.original)) {
        ASIDE_LOG(qvLogLevels::WARN, "Record of a file moved aside no longer matches its files : dropped : From " +
                                         record.aside + " to " + record.original);
        return true;
    }
    // A newer companion stays, as does a file that takes the original name from now on: the
    // earlier one goes beside it.
    const AsideKind kind = record.kind == "Sidecar" ? AsideKind::Sidecar : AsideKind::RMD;
    if (QvResult moved = putCompanionBack(kind, record.aside, record.original); moved.error) {
        ASIDE_LOG(qvLogLevels::ERR, "Impossible to move back " + record.kind + " left by an earlier run : From " +
                                        record.aside + " to " + record.original + " - " +
                                        qvUtf8String(moved.messageText()));
        return false;  // tried again by the next run
    }
    const std::string indent = record.kind == "Sidecar" ? "  - " : "";
    ASIDE_LOG(qvLogLevels::INFO, indent + record.kind + " left by an earlier run moved back : From " + record.aside +
                                     " to " + record.original);
    return backOnTheDevice(record.original);
}

// One record of a run that no longer runs, in a sweep; true when it is done with.
bool putBack(const std::string& text) {
    AsideRecord record;
    if (!readRecord(text, record)) return true;
    // Held already: a running run of that clip has it in hand. It puts it back by this record, or
    // only looks at it, or has moved it aside again under a record of its own: this one stays
    // until its file is back.
    platform::FileLock hold;
    if (lockCompanion(hold, record.aside) == EWOULDBLOCK) {
        ASIDE_LOG(qvLogLevels::INFO, "Record of a file moved aside whose file a running run holds : kept : From " +
                                         record.aside + " to " + record.original);
        return false;
    }
    return putBackHeld(record);
}

// Puts back the companion at aside, which this run holds and a run that died left there, by a
// record that names it, whoever else reads that record meanwhile: beside a newer one. Nothing
// when no record names it; other records are left to the sweeps.
void putBackAsRecorded(const std::string& aside) {
    const std::string folder = recordFolder(false);
    if (folder.empty()) return;
    platform::visitRecords(folder, platform::RecordsVisited::Every, [&](const std::string& text) {
        AsideRecord record;
        return parseRecord(text, record) && record.aside == aside && namesACompanion(record) &&
               recordedEntryIsAside(record) && putBackHeld(record);
    });
}

// Records the companion about to be moved aside in held; false when it cannot be (no folder of the
// program's own for records, a pair that no later run would act on, a companion that cannot be
// read).
bool writeRecord(platform::HeldRecord& held, AsideKind kind, const std::string& original, const std::string& aside) {
    AsideRecord record;
    record.kind = kindText(kind);
    record.original = original;
    record.aside = aside;
    if (!contentOf(original, record.content) || !namesACompanion(record)) return false;
    const std::string folder = recordFolder(true);
    return !folder.empty() && held.create(folder, recordText(record)) == 0;
}

}  // namespace

qvUtf8String asideNameOf(AsideKind kind, const qvUtf8String& original) {
    const FilePath file(original);
    return file.getParentFolder() + "/" + file.getFileName(false) + namesOf(kind).asideSuffix;
}

AsideFile::AsideFile(AsideKind kind, qvUtf8String original)
    : m_kind(kind), m_original(std::move(original)), m_aside(asideNameOf(m_kind, m_original)) {}

AsideFile::~AsideFile() {
    try {
        if (m_isAside) (void)moveBack();  // a failure here has nobody left to report to
    } catch (...) {
    }
}

QvResult AsideFile::claim(bool& leftover, QvResult& movedBack) {
    leftover = false;
    movedBack = QvResult();
    // One try: 0 when the companion is this run's (or there is none to hold), EWOULDBLOCK while
    // a run that is alive has it.
    const auto attempt = [&]() -> int {
        int held = lockCompanion(m_hold, m_original.toStdString());
        if (held == EWOULDBLOCK) return EWOULDBLOCK;
        if (held == 0) return claimBeside(leftover, movedBack);
        // No file to hold (a FIFO, a folder), which the trim's own checks refuse.
        if (held != ENOENT) return 0;
        held = lockCompanion(m_hold, m_aside.toStdString());
        if (held == EWOULDBLOCK) return EWOULDBLOCK;  // aside by a run that is alive
        // Neither name: no companion, unless it was put back between the two looks.
        if (held == ENOENT) return pathExists(m_original) ? EWOULDBLOCK : 0;
        if (held != 0) return 0;  // no file of ours (a link, a FIFO): left as it is
        leftover = true;
        // Held under its name as it was aside.
        movedBack = putCompanionBack(m_kind, m_aside.toStdString(), m_original.toStdString());
        return 0;
    };
    QvResult claimed = waitForOtherRun(m_original, attempt, [](int) { return QvResult(); });
    // The run that left it died, maybe while this one waited: its records are done with now.
    if (leftover) putBackFilesLeftAside();
    return claimed;
}

int AsideFile::claimBeside(bool& leftover, QvResult& movedBack) {
    const std::string aside = m_aside.toStdString();
    const std::string original = m_original.toStdString();
    // Back under its name already but for its aside name (held through the original name): a move
    // back through a link cut short, or a link the user made back to it.
    if (platform::isBackUnderItsName(aside.c_str(), original.c_str())) {
        leftover = true;
        movedBack = putCompanionBack(m_kind, aside, original);
        return 0;
    }
    platform::FileLock earlier;
    const int held = lockCompanion(earlier, aside);
    if (held == EWOULDBLOCK) {
        m_hold.release();  // a running run has the earlier one aside: it puts it back itself
        return EWOULDBLOCK;
    }
    if (held != 0) return 0;  // nothing aside, or no file of ours (a link, a FIFO)
    // Left by a run that died: put beside the newer file, held meanwhile, by that run's record
    // (which logs it). One that no record names (its run could not write one) goes beside it all the
    // same, as it goes back when its name is free: nothing is replaced, and the clip's trims go on.
    putBackAsRecorded(aside);
    platform::FileInfo left;
    if (entryInfo(aside, left)) {
        if (QvResult kept = putCompanionBack(m_kind, aside, original); kept.error) {
            leftover = true;
            movedBack = kept;
        }
    }
    return 0;
}

QvResult AsideFile::moveAside() {
    const QvResult taken = QvResult::systemFailure(EEXIST, "A file already exists at " + m_aside);
    if (pathExists(m_aside)) return taken;
    // Recorded before the move, so that a run killed in between leaves a record a later run reads.
    m_record = std::make_unique<platform::HeldRecord>();
    if (!writeRecord(*m_record, m_kind, m_original, m_aside))
        QV_LOG(qvLogLevels::WARN, "No record of the " + std::string(kindText(m_kind)) + " moved aside : " + m_original);
    // Guarded before the move: a signal in between finds nothing to rename back, which is harmless.
    const bool guarded = platform::guardRenamedAside(m_aside, m_original, m_record->path());
    // Both names are in one folder. A file saved under the aside name since the look above stays.
    const int rc = platform::fileSystem().renameIfFree(m_original.toStdString(), m_aside.toStdString());
    if (rc != 0) {
        if (guarded) platform::unguardRenamedAside(m_aside);
        m_record->remove();
        return rc == EEXIST ? taken
                            : QvResult::systemFailure(rc, "Impossible to move " + m_original + " to " + m_aside +
                                                              " : " + platform::errorText(rc));
    }
    m_isAside = true;
    return QvResult();
}

QvResult AsideFile::moveBack() {
    QvResult moved = putCompanionBack(m_kind, m_aside.toStdString(), m_original.toStdString());
    if (moved.error) return moved;  // still aside: still guarded and recorded
    m_isAside = false;
    // Still guarded while it is flushed: a signal meanwhile flushes it and removes the record itself.
    const bool onTheDevice = backOnTheDevice(m_original.toStdString());
    platform::unguardRenamedAside(m_aside);
    if (m_record && onTheDevice) m_record->remove();
    return moved;
}

void putBackFilesLeftAside() {
    if (const std::string folder = recordFolder(false); !folder.empty())
        platform::visitRecords(folder, platform::RecordsVisited::Abandoned, putBack);
}
