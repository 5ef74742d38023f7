/*
 * Decides which files of the program's Cache and Logs folders stay out of the support archive, and
 * records each reason in skippedFileReasons. getFilesToExcludeFromLogZip first sets aside
 * old-session logs. DuplicateScan then walks the remaining candidates in order: files of at least
 * 1024 bytes that share their size with another candidate are hashed and byte-compared with
 * earlier ones. JSON files can also be matched against members of kept tasks' data files. The
 * first of equal files stays and every later copy is excluded.
 */
#include "support/archiveExclusions.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include <rapidjson/document.h>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/qvLogging.h"
#include "support/panelTasks.h"
#include "support/supportFiles.h"
#include "support/supportJson.h"
#include "support/zipEntryNames.h"

namespace {

// Its log lines carry the unit name of the archive's providers, as those of archiveContent.cpp do.
constexpr const char* kUnit = "wfUtils";
// Files under 1 KiB are never hashed, compared or excluded as copies.
constexpr std::int64_t kMinComparedSize = 1024;
constexpr std::string_view kLastSession = "_lastSession";
constexpr std::string_view kLastTaskSession = "_lastTaskSession";
constexpr std::string_view kLogExtension = ".log";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The writer never archives a walked file ending in ".zip": such a file is no candidate.
bool isSkippedByWriter(std::string_view name) { return endsWith(name, ".zip"); }

struct ZipFileFingerprint {
    std::uint64_t hash = 0;
    std::string path;
    std::string zipName;
    std::int64_t size = 0;
};

struct KeptTaskData {
    std::string zipName;
    rapidjson::Document document;
};

// Order decides which copy stays: Cache first, then Logs without last-task-session logs, then
// Logs/ErrorSessions, then the last-task-session logs. Paths in scope.leftOut and ".zip" names are
// removed only after the whole list is built.
std::vector<ZipCandidateFile> listCandidates(const DuplicateScanScope& scope) {
    std::vector<ZipCandidateFile> candidates;
    qvUtf8String folder;
    // A folder that cannot be located adds no candidates, and the scan goes on.
    if (!getCacheFolder(folder).error) listZipCandidateFiles(candidates, folder, "Cache");
    if (!getLogFolder(folder).error) {
        std::vector<ZipCandidateFile> logs;
        listZipCandidateFiles(logs, folder, "Logs");
        // A last-task-session log goes last, so it is the one left out when it repeats another.
        const auto lastTask = std::stable_partition(logs.begin(), logs.end(), [](const auto& f) {
            return f.zipName.find(kLastTaskSession) == std::string::npos;
        });
        candidates.insert(candidates.end(), logs.begin(), lastTask);
        listZipCandidateFiles(candidates, joinPath(folder, "ErrorSessions"), "Logs/ErrorSessions");
        candidates.insert(candidates.end(), lastTask, logs.end());
    }
    std::erase_if(candidates, [&](const ZipCandidateFile& f) {
        return scope.leftOut.count(f.path) != 0 || isSkippedByWriter(f.zipName);
    });
    return candidates;
}

// Parses each kept task's data file; a task without one, an unreadable file or a root that is not
// an object gives no entry.
std::vector<KeptTaskData> readKeptTaskData(const qvUtf8String& appData) {
    std::vector<KeptTaskData> kept;
    for (const PanelTask& task : selectTasksToKeep(listPanelTasks(appData))) {
        if (task.dataFilePath.empty()) continue;
        KeptTaskData data;
        if (readJsonFile(task.dataFilePath, data.document).error || !data.document.IsObject()) continue;
        data.zipName = joinZipName("Queue/" + task.queueFolder, task.taskId + "_data.json");
        kept.push_back(std::move(data));
    }
    return kept;
}

// The first member of a kept data file whose value equals the JSON file's root.
std::optional<std::string> findJsonCopy(const std::string& path, const std::vector<KeptTaskData>& kept) {
    rapidjson::Document candidate;
    // Only object or array roots are compared, so a JSON file holding a bare scalar is never taken
    // for a copy.
    if (readJsonFile(path, candidate).error || !(candidate.IsObject() || candidate.IsArray())) return std::nullopt;
    for (const KeptTaskData& data : kept) {
        // readKeptTaskData keeps only object roots, so GetObject is valid here.
        for (const auto& member : data.document.GetObject()) {
            // rapidjson's equality compares the whole tree, so a member matches only when its
            // value equals the file's root in full.
            if (member.value == candidate) {
                return "same content as \"" + std::string(member.name.GetString(), member.name.GetStringLength()) +
                       "\" in " + data.zipName;
            }
        }
    }
    return std::nullopt;
}

// Scans the candidates in order; the first of several equal files is the one that stays.
class DuplicateScan {
public:
    // The scope is held by reference and must outlive the scan; in
    // getDuplicateFilesToExcludeFromLogZip the scan is a temporary inside the call.
    DuplicateScan(const qvUtf8String& appDataFolder, const DuplicateScanScope& scope)
        : m_appDataFolder(appDataFolder), m_scope(scope) {}

    // Two passes: the first counts candidates per size, so the second knows whether a file has any
    // possible twin before hashing it.
    std::vector<qvUtf8String> run() {
        const std::vector<ZipCandidateFile> candidates = listCandidates(m_scope);
        // -1 marks a candidate that is not compared at all: its information failed, it is not a
        // regular file, or it is under 1024 bytes.
        std::vector<std::int64_t> sizes(candidates.size(), -1);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            platform::FileInfo info;
            if (platform::fileSystem().info(candidates[i].path, false, info) == 0 &&
                info.kind == platform::FileKind::File && info.size >= kMinComparedSize) {
                sizes[i] = info.size;
                ++m_filesOfSize[info.size];
            }
        }
        std::vector<qvUtf8String> excluded;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (sizes[i] >= 0) scanOne(candidates[i], sizes[i], excluded);
        }
        return excluded;
    }

private:
    void scanOne(const ZipCandidateFile& candidate, std::int64_t size, std::vector<qvUtf8String>& excluded) {
        std::optional<std::string> reason;
        ZipFileFingerprint fingerprint{0, candidate.path, candidate.zipName, size};
        // Only a file that shares its size with another candidate can be a byte copy, or be
        // copied: the others are neither hashed nor remembered.
        const bool sizeShared = m_filesOfSize[size] > 1;
        if (sizeShared) {
            // The hash pass measures the size again. A file that cannot be hashed, or that has
            // shrunk under 1 KiB since the first pass, is neither excluded nor remembered.
            if (hashRegularFile(candidate.path, fingerprint.hash, fingerprint.size).error) return;
            if (fingerprint.size < kMinComparedSize) return;
            reason = findByteCopy(fingerprint);
        }
        // The task-data check runs only when no byte copy was found, the scope asks for it and the
        // file's extension is "json".
        if (!reason && m_scope.compareWithTaskData && getExtension(candidate.path, true) == "json") {
            // The kept data is parsed once, on the first JSON candidate that reaches this check.
            if (!m_keptData) m_keptData = readKeptTaskData(m_appDataFolder);
            if (!m_keptData->empty()) reason = findJsonCopy(candidate.path, *m_keptData);
        }
        if (reason) {
            excluded.emplace_back(candidate.path);
            // For a file whose size is not shared, fingerprint.size is still the size from the
            // first pass.
            skippedFileReasons().emplace_back(candidate.zipName + " (" + std::to_string(fingerprint.size) +
                                              " bytes): " + *reason);
        } else if (sizeShared) {
            m_remembered.emplace(fingerprint.hash, std::move(fingerprint));
        }
    }

    std::optional<std::string> findByteCopy(const ZipFileFingerprint& candidate) const {
        // Equal hashes are only a hint; the size check and byte comparison decide.
        const auto [first, last] = m_remembered.equal_range(candidate.hash);
        for (auto it = first; it != last; ++it) {
            const ZipFileFingerprint& kept = it->second;
            if (kept.size != candidate.size) continue;
            // A file that cannot be read again is not taken for a copy.
            bool same = false;
            if (!compareFileBytes(kept.path, candidate.path, same).error && same)
                return "same bytes as " + kept.zipName;
        }
        return std::nullopt;
    }

    qvUtf8String m_appDataFolder;
    const DuplicateScanScope& m_scope;
    // Filled in run's first pass; a count above 1 means at least two candidates share that size.
    std::unordered_map<std::int64_t, std::size_t> m_filesOfSize;
    // Equal hashes keep their order of insertion.
    std::multimap<std::uint64_t, ZipFileFingerprint> m_remembered;
    std::optional<std::vector<KeptTaskData>> m_keptData;
};

}  // namespace

// Worked cases: "a_lastSession2.log" and "a_lastSession10.log" are old. "a_lastSession1.log",
// "a_lastSession01.log" (stripped to "1") and "a_lastSession0.log" (all zeros) are not. Any name
// shorter than 12 characters is rejected first.
bool isOldSessionLogName(std::string_view name) {
    if (name.size() < 12) return false;
    const std::size_t marker = name.find(kLastSession);
    if (marker == std::string_view::npos || !endsWith(name, kLogExtension)) return false;
    const std::size_t start = marker + kLastSession.size();
    const std::size_t end = name.size() - kLogExtension.size();
    // There are no characters between the marker and ".log", as in "a_lastSession.log".
    if (start >= end) return false;
    std::string_view number = name.substr(start, end - start);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // Compared as text, so a number of any length counts (no 32-bit overflow).
    const std::size_t firstSignificant = number.find_first_not_of('0');
    if (firstSignificant == std::string_view::npos) return false;
    number.remove_prefix(firstSignificant);
    // After leading zeros are stripped, any number of two or more digits, or the single digits 2
    // to 9, count as old.
    return number.size() > 1 || number[0] > '1';
}

void listZipCandidateFiles(std::vector<ZipCandidateFile>& out, const qvUtf8String& folder, const qvUtf8String& prefix) {
    std::vector<qvUtf8String> names;
    listFolder(folder, names, true);
    // Sorting fixes the candidates' order, and so which of several equal files is the one kept.
    std::sort(names.begin(), names.end());
    for (const qvUtf8String& name : names) {
        const qvUtf8String path = joinPath(folder, name);
        // Only regular files become candidates.
        if (isRegularFileEntry(path)) out.push_back({path, joinZipName(prefix, name)});
    }
}

std::vector<qvUtf8String> getDuplicateFilesToExcludeFromLogZip(const qvUtf8String& appDataFolder,
                                                               const DuplicateScanScope& scope) {
    // Clearing here means every caller's earlier reasons are dropped, so callers add their own
    // reasons after the scan.
    skippedFileReasons().clear();
    return DuplicateScan(appDataFolder, scope).run();
}

std::vector<qvUtf8String> getFilesToExcludeFromLogZip() {
    qvUtf8String appData;
    if (getAppDataFolder(appData).error) {
        QV_LOG_AS(qvLogLevels::ERR, kUnit, "getFilesToExcludeFromLogZip", "Impossible to get Product AppData Folder");
        return {};
    }
    // Old sessions first found, so that the duplicate scan leaves them aside.
    std::vector<qvUtf8String> oldSessions;
    std::vector<qvUtf8String> oldSessionReasons;
    DuplicateScanScope scope;
    // Task data is compared only when a zip include callback is set.
    scope.compareWithTaskData = static_cast<bool>(zipIncludeCallback());
    qvUtf8String logFolder;
    if (!getLogFolder(logFolder).error) {
        std::vector<qvUtf8String> names;
        listFolder(logFolder, names, true);
        for (const qvUtf8String& name : names) {
            if (!isOldSessionLogName(name)) continue;
            oldSessions.push_back(joinPath(logFolder, name));
            // Putting the path in leftOut keeps an old-session log out of the duplicate scan, so
            // it is neither kept as the first copy nor reported twice.
            scope.leftOut.insert(oldSessions.back());
            oldSessionReasons.push_back("Logs/" + zipNameLevel(name) +
                                        ": older session than the sessions kept by this version");
        }
    }
    // The scan clears skippedFileReasons, so the old-session reasons are appended only after it
    // returns, after the duplicates' reasons.
    std::vector<qvUtf8String> excluded = getDuplicateFilesToExcludeFromLogZip(appData, scope);
    excluded.insert(excluded.end(), oldSessions.begin(), oldSessions.end());
    skippedFileReasons().insert(skippedFileReasons().end(), oldSessionReasons.begin(), oldSessionReasons.end());
    return excluded;
}
