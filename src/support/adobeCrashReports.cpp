/*
 * Gathers recent crash reports of chosen applications into a support archive listing.
 * collectAdobeCrashReports sets a cut-off time, and findCrashDatabases walks the application and
 * version folders under the user's Temp folder. It adds each recent last_crash file straight to
 * the content and puts each recent envelope or minidump file on a candidate list. Candidates are
 * sorted newest first. Each one is read into one shared ReportBuffer, turned by readReport into a
 * cleaned event JSON and a minidump summary, and written by ReportWriter under the extras folder,
 * which also lists the written files in the content. Failures log a warning and move on to the
 * next candidate.
 */
#include "support/adobeCrashReports.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/qvLogging.h"
#include "platform/filesystem.h"
#include "platform/inputFile.h"
#include "support/minidumpSummary.h"
#include "support/qvAdobeFileSystem.h"
#include "support/supportFiles.h"
#include "support/supportJson.h"

namespace {

constexpr const char* kUnit = "wfUtils";
constexpr const char* kFunction = "collectAdobeCrashReports";
constexpr std::int64_t kLookBackTicks = 2592000LL * 10000000LL;  // 30 days
// Only reports that were both read and written count toward this limit.
constexpr std::size_t kMaxReports = 10;
// A report is read whole: a larger file is left out.
constexpr std::size_t kMaxReportBytes = std::size_t{1} << 30;
constexpr std::string_view kEnvelopeExtension = ".envelope";
constexpr std::string_view kMinidumpExtension = ".dmp";

// True for an empty suffix. False when the text is shorter than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The member as text: a string up to its first NUL, a boolean, a number's integer part.
std::string memberText(const rapidjson::Value& object, const char* name) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd()) return {};
    const rapidjson::Value& value = member->value;
    // strnlen stops at an embedded NUL, so a stored "event\0x" compares as "event".
    // GetStringLength keeps the scan inside the stored string.
    if (value.IsString()) return std::string(value.GetString(), ::strnlen(value.GetString(), value.GetStringLength()));
    if (value.IsBool()) return value.GetBool() ? "true" : "false";
    // Int64 is tested first, so a value that fits both forms takes the signed one. Only integers
    // above the int64 range reach Uint64.
    if (value.IsInt64()) return std::to_string(value.GetInt64());
    if (value.IsUint64()) return std::to_string(value.GetUint64());
    // The remaining numbers are doubles. trunc drops the fraction toward zero, and fixed format
    // with precision 0 prints no point, so 3.9 gives "3" and -2.5 gives "-2". 400 bytes hold the
    // longest fixed form of a double.
    if (value.IsNumber()) {
        char buffer[400];
        const auto end =
            std::to_chars(buffer, buffer + sizeof buffer, std::trunc(value.GetDouble()), std::chars_format::fixed, 0)
                .ptr;
        return std::string(buffer, end);
    }
    return {};
}

enum class PayloadLength { Given, Absent, PastTheEnd };

// The item header's "length" when it is a number of 0 or more that fits in `available` bytes.
PayloadLength payloadLength(const rapidjson::Value& header, std::size_t available, std::size_t& length) {
    const auto member = header.FindMember("length");
    if (member == header.MemberEnd() || !member->value.IsNumber()) return PayloadLength::Absent;
    const rapidjson::Value& value = member->value;
    if (value.IsUint64()) {
        // A value equal to available is accepted, and the payload then runs exactly to the end.
        if (value.GetUint64() > available) return PayloadLength::PastTheEnd;
        length = static_cast<std::size_t>(value.GetUint64());
        return PayloadLength::Given;
    }
    // IsUint64 has already taken every non-negative integer, so an Int64 that reaches this line is
    // below zero.
    if (value.IsInt64()) return PayloadLength::Absent;  // negative
    const double whole = std::trunc(value.GetDouble());
    // This test also turns away NaN, since every comparison with NaN is false.
    if (!(whole >= 0)) return PayloadLength::Absent;
    if (whole > static_cast<double>(available)) return PayloadLength::PastTheEnd;
    length = static_cast<std::size_t>(whole);
    return PayloadLength::Given;
}

// The name's extension starts at its last dot, after at least one character.
bool hasExtension(std::string_view name, std::string_view extension) {
    // The name must be strictly longer than the extension, so a file named only ".dmp" is not
    // taken as a report.
    return name.size() > extension.size() && endsWith(name, extension);
}

// Takes the name after the last '/' and drops its last extension, but keeps a leading dot. For
// example, "a/.dmp" stays ".dmp" and "x/r.1.envelope" gives "r.1".
std::string stemOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// Regular files below the database folder, links and other entries left aside.
void findReportFiles(const qvUtf8String& database, const qvUtf8String& group, std::int64_t since,
                     std::vector<DatedFile>& candidates) {
    // Depth-first, with an explicit stack of folders. Names are sorted within each folder, so
    // candidates are appended in the same order on every run.
    std::vector<qvUtf8String> folders{database};
    while (!folders.empty()) {
        const qvUtf8String folder = std::move(folders.back());
        folders.pop_back();
        std::vector<qvUtf8String> names;
        listFolder(folder, names, true);
        std::sort(names.begin(), names.end());
        for (const qvUtf8String& name : names) {
            const qvUtf8String path = joinPath(folder, name);
            platform::FileInfo info;
            // Entries whose information cannot be read are skipped.
            if (platform::fileSystem().info(path, false, info) != 0) continue;
            if (info.kind == platform::FileKind::Folder) {
                folders.push_back(path);
            } else if (info.kind == platform::FileKind::File &&
                       (hasExtension(name, kEnvelopeExtension) || hasExtension(name, kMinidumpExtension))) {
                const std::int64_t time = toFileClock(info.modifiedSeconds, info.modifiedNanoseconds);
                // since is inclusive: a file written exactly at the cut-off counts.
                if (time >= since) candidates.push_back({group, path, time});
            }
        }
    }
}

void appendOnce(SupportArchiveContent& content, const qvUtf8String& folder, const qvUtf8String& path) {
    // operator[] creates the folder's list when it is missing, and the path is added only if it is
    // not already listed there.
    std::vector<qvUtf8String>& paths = content[folder];
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

// Walks $HOME/AppData/Local/Temp/Adobe: each version's "last_crash" goes into content, each
// report file of its database into candidates.
void findCrashDatabases(SupportArchiveContent& content, std::int64_t since, std::vector<DatedFile>& candidates) {
    qvUtf8String home;
    // Without a home folder or the Temp folder under it, there is nothing to collect and content
    // is left unchanged.
    if (getUserHomeFolder(home).error) return;
    const qvUtf8String root = home + "/AppData/Local/Temp/Adobe";
    if (!isFolderEntry(root)) return;
    std::vector<qvUtf8String> applications;
    listFolder(root, applications, true);
    std::sort(applications.begin(), applications.end());
    for (const qvUtf8String& application : applications) {
        // The match is by substring, so every application folder whose name contains either text
        // is walked.
        if (application.find("Premiere Pro") == std::string::npos &&
            application.find("Media Encoder") == std::string::npos)
            continue;
        const qvUtf8String applicationFolder = joinPath(root, application);
        if (!isFolderEntry(applicationFolder)) continue;
        std::vector<qvUtf8String> versions;
        listFolder(applicationFolder, versions, true);
        std::sort(versions.begin(), versions.end());
        for (const qvUtf8String& version : versions) {
            const qvUtf8String versionFolder = joinPath(applicationFolder, version);
            const qvUtf8String database = joinPath(versionFolder, "SentryIO-db");
            // A version is used only when both it and its SentryIO-db subfolder are folders.
            if (!isFolderEntry(versionFolder) || !isFolderEntry(database)) continue;
            // The group joins the application and version names with a space: application "X" with
            // version "2" gives "X 2". It names both the archive folder and the output subfolder
            // of the version's reports.
            const qvUtf8String group = application + " " + version;
            std::vector<DatedFile> lastCrash;
            addFileIfWrittenSince(lastCrash, group, joinPath(database, "last_crash"), since);
            // last_crash is listed without being read, and only when it was written since the
            // cut-off.
            if (!lastCrash.empty()) appendOnce(content, "Adobe_CrashReports/" + group, lastCrash.front().path);
            findReportFiles(database, group, since, candidates);
        }
    }
}

// Writes one report's texts; the files of this run are never replaced by an older report's.
class ReportWriter {
public:
    ReportWriter(SupportArchiveContent& content, const qvUtf8String& extrasFolder)
        : m_content(content), m_extrasFolder(extrasFolder) {}

    // False when the report's folder cannot be made.
    bool write(const DatedFile& report, const std::string& event, const std::string& summary) {
        // Reports of one group share this folder, and their stems keep their files apart.
        const qvUtf8String folder = joinPath(joinPath(m_extrasFolder, "Adobe_CrashReports"), report.name);
        const QvResult made = createFolderRecursively(folder, FolderAccess::Private);
        if (made.error) {
            QV_LOG_AS(qvLogLevels::WARN, kUnit, kFunction,
                      "Impossible to create " + folder + " : " + std::string(made.messageText()));
            return false;
        }
        const std::string stem = stemOf(report.path);
        // Empty texts are skipped, so a plain minidump, which has no event, writes only its
        // summary file.
        writeText(report.name, joinPath(folder, stem + "_event.json"), event);
        writeText(report.name, joinPath(folder, stem + "_minidump.txt"), summary);
        return true;
    }

private:
    void writeText(const qvUtf8String& group, const qvUtf8String& path, const std::string& text) {
        // m_written holds the paths written in this run. Candidates come newest first, so an older
        // report in the same group whose stem matches a newer one's finds its paths taken and
        // writes nothing.
        if (text.empty() || m_written.count(path) != 0) return;
        const QvResult written = writeFileContent(path, text);
        if (written.error) {
            QV_LOG_AS(qvLogLevels::WARN, kUnit, kFunction,
                      "Impossible to write " + path + " : " + std::string(written.messageText()));
            return;
        }
        m_written.insert(path);
        // This needs no duplicate check as appendOnce has: m_written already lets each path
        // through only once.
        m_content["Adobe_CrashReports/" + group].push_back(path);
    }

    SupportArchiveContent& m_content;
    qvUtf8String m_extrasFolder;
    std::set<qvUtf8String> m_written;
};

// Reads the report and makes its texts; false, with a warning, when it gives nothing.
// One read buffer for all the reports of a run: dumps are tens of megabytes, and neither
// zero-filling a new buffer nor touching fresh pages for each of them is free.
class ReportBuffer {
public:
    // The whole regular file (never through a link); false when it cannot be read or is larger
    // than kMaxReportBytes.
    bool read(const std::string& path, std::string_view& content) {
        platform::InputFile file;
        if (openInputFile(path, file, platform::kNoLinks).error) return false;
        const std::int64_t size = file.info().size;
        // A negative size or one past kMaxReportBytes (1 << 30, that is 1,073,741,824 bytes) turns
        // the file down before any allocation.
        if (size < 0 || static_cast<std::uint64_t>(size) > kMaxReportBytes) return false;
        // One byte more than the size, so that the end shows in the same pass.
        reserve(static_cast<std::size_t>(size) + 1, 0);
        std::size_t filled = 0;
        for (;;) {
            if (filled == m_capacity) reserve(2 * m_capacity, filled);  // the file grew meanwhile
            std::size_t got = 0;
            // Reads into the free room after filled. A full buffer is first doubled, keeping the
            // bytes read so far.
            if (file.read(m_data.get() + filled, m_capacity - filled, got) != 0) return false;
            // A read of zero bytes is the end of the file. Thanks to the extra reserved byte, a
            // file whose size has not changed ends with a zero-byte read into that free room.
            if (got == 0) break;
            filled += got;
            if (filled > kMaxReportBytes) return false;
        }
        // content points into m_data and stays valid only until the next read, which may reuse or
        // replace the buffer.
        content = std::string_view(m_data.get(), filled);
        return true;
    }

private:
    void reserve(std::size_t capacity, std::size_t keep) {
        // The buffer never shrinks: after a 40 MB dump, smaller reports reuse it without a new
        // allocation.
        if (capacity <= m_capacity) return;
        std::unique_ptr<char[]> data(new char[capacity]);  // left uninitialised: it is read into
        // Only keep bytes are copied. A new file's read passes 0, so nothing is copied then.
        std::copy(m_data.get(), m_data.get() + keep, data.get());
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0;
};

bool readReport(const DatedFile& report, ReportBuffer& buffer, std::string& event, std::string& summary) {
    std::string_view bytes;
    if (!buffer.read(report.path, bytes)) {
        QV_LOG_AS(qvLogLevels::WARN, kUnit, kFunction, "Crash report left out, unreadable : " + report.path);
        return false;
    }
    bool damaged = false;
    // Envelopes are told apart from minidumps by their extension. Every other file that
    // findReportFiles returns ends in .dmp.
    if (report.path.size() > kEnvelopeExtension.size() && endsWith(report.path, kEnvelopeExtension)) {
        if (!readSentryEnvelope(bytes, event, summary, &damaged)) {
            QV_LOG_AS(qvLogLevels::WARN, kUnit, kFunction, "Crash report left out, no event in it : " + report.path);
            return false;
        }
    } else {
        summary = summarizeMinidump(bytes, &damaged);
        if (summary.empty()) {
            QV_LOG_AS(qvLogLevels::WARN, kUnit, kFunction, "Crash report left out, not a minidump : " + report.path);
            return false;
        }
    }
    // Damage only adds a warning: the report is still kept with whatever could be summarised.
    if (damaged) {
        QV_LOG_AS(qvLogLevels::WARN, kUnit, kFunction,
                  "Minidump cut short or damaged, summary of what lies inside : " + report.path);
    }
    return true;
}

}  // namespace

// Returns an empty string when the payload is not a JSON object. Otherwise it returns the event
// pretty-printed, with the top-level user members removed and every personGUID removed from the
// top-level tags objects.
std::string cleanSentryEvent(std::string_view payload) {
    rapidjson::Document document;
    if (parseJsonText(payload, document).error || !document.IsObject()) return {};
    // Every copy of a member goes: a repeated "user" must not keep the identity.
    while (document.RemoveMember("user")) {
    }
    // Goes over every top-level member, so each of several "tags" objects is cleaned.
    for (auto& member : document.GetObject()) {
        if (member.name == "tags" && member.value.IsObject()) {
            while (member.value.RemoveMember("personGUID")) {
            }
        }
    }
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool readSentryEnvelope(std::string_view envelope, std::string& event, std::string& minidumpSummary,
                        bool* minidumpDamaged) {
    if (minidumpDamaged) *minidumpDamaged = false;
    // The first line is the envelope header and is skipped unread. Without a line feed there are
    // no items.
    std::size_t position = envelope.find('\n');
    if (position == std::string_view::npos) return false;
    ++position;
    while (position < envelope.size()) {
        const std::size_t headerEnd = envelope.find('\n', position);
        // Each item is a JSON header line followed by its payload. A header without a line feed, a
        // header that is not a JSON object, or a length past the end stops the walk and keeps what
        // was found so far.
        if (headerEnd == std::string_view::npos) break;
        rapidjson::Document header;
        if (parseJsonText(envelope.substr(position, headerEnd - position), header).error || !header.IsObject()) break;
        const std::size_t start = headerEnd + 1;
        std::size_t length = 0;
        const PayloadLength given = payloadLength(header, envelope.size() - start, length);
        if (given == PayloadLength::PastTheEnd) break;
        if (given == PayloadLength::Absent) {
            const std::size_t lineFeed = envelope.find('\n', start);
            // Without a usable length, the payload runs to the next line feed, or to the end when
            // there is none.
            length = (lineFeed == std::string_view::npos ? envelope.size() : lineFeed) - start;
        }
        const std::string_view payload = envelope.substr(start, length);
        const std::string type = memberText(header, "type");
        if (type == "event") {
            // A later event item replaces an earlier one. In the same way, a later minidump
            // attachment replaces the summary and the damaged flag.
            event = cleanSentryEvent(payload);
        } else if (type == "attachment" && memberText(header, "attachment_type") == "event.minidump") {
            bool damaged = false;
            minidumpSummary = summarizeMinidump(payload, &damaged);
            if (minidumpDamaged) *minidumpDamaged = damaged;
        }
        // Skips the line feed after the payload. When this passes the end, the loop ends.
        position = start + length + 1;
    }
    // True only when an event item gave a non-empty cleaned event. A minidump attachment alone is
    // not enough.
    return !event.empty();
}

void collectAdobeCrashReports(SupportArchiveContent& content, const qvUtf8String& extrasFolder) {
    const std::int64_t since = fileClockNow() - kLookBackTicks;
    std::vector<DatedFile> candidates;
    findCrashDatabases(content, since, candidates);
    // The stable sort keeps the traversal order among equal times, newest first, so the newest
    // reports are tried before the limit is reached.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const DatedFile& a, const DatedFile& b) { return a.writeTime > b.writeTime; });
    ReportWriter writer(content, extrasFolder);
    std::size_t written = 0;
    ReportBuffer buffer;
    for (const DatedFile& report : candidates) {
        // Stops once kMaxReports reports have been written. Failed reads or writes do not count,
        // so later candidates take their place.
        if (written == kMaxReports) break;
        std::string event;
        std::string summary;
        if (!readReport(report, buffer, event, summary) || !writer.write(report, event, summary)) continue;
        ++written;
    }
}
