/*
 * Gathers two kinds of crash evidence for the given applications. findWindowsErrorReports scans
 * ReportArchive and ReportQueue below each reporting folder and keeps report folders whose kind
 * and lowercased name prefix match an application. Their Report.wer must be readable and recent,
 * and the 10 newest by write time are returned. exportAppCrashAndHangEvents runs one reversed
 * XPath query on the Application event log and keeps events whose XML names an application's
 * executable. It writes a header, one block per event, or a closing line when none matched,
 * closing event and publisher handles before the query handle.
 */
#include "support/windowsCrashReports.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "platform/environment.h"
#include "platform/fileAccess.h"
#include "support/qvAdobeFileSystem.h"
#include "support/supportFiles.h"

namespace {

// Multiplied by kTicksPerSecond for the file-clock cutoff, and by 1000 for the query's millisecond
// timediff (2592000000).
constexpr std::int64_t kLookBackSeconds = 2592000;  // 30 days
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::size_t kMaxReports = 10;
// Applications are matched on their first 12 lowercased bytes, e.g. "example application" becomes
// "example appl", so a folder name carrying only the start of the application name still matches.
constexpr std::size_t kApplicationKeyBytes = 12;
constexpr std::size_t kMaxEvents = 50;
// When every event matches, the 50-event limit is reached during the second batch of 32.
constexpr std::uint32_t kEventsPerBatch = 32;
constexpr std::uint32_t kBatchTimeoutMs = 5000;
const char* const kReportKinds[] = {"AppCrash", "AppHang", "Critical"};

qvUtf8String lowerCase(qvUtf8String text) {
    text.toLower();
    return text;
}

// ProgramData's folder first, when it is an absolute path (the Windows default "C:/ProgramData"
// would be a folder below the working folder here), then the user's.
std::vector<qvUtf8String> reportingFolders() {
    std::vector<qvUtf8String> folders;
    std::string programData;
    if (!platform::getEnvironmentVariable("ProgramData", programData)) programData = "C:/ProgramData";
    if (!programData.empty() && programData[0] == '/') folders.push_back(programData + "/Microsoft/Windows/WER");
    qvUtf8String home;
    // Without a home folder, only the ProgramData folder is scanned, if any.
    if (!getUserHomeFolder(home).error) folders.push_back(home + "/AppData/Local/Microsoft/Windows/WER");
    return folders;
}

// The report folder's name: a kind taken, "_", then a name starting with an application's key.
bool isApplicationReport(const qvUtf8String& name, const std::vector<qvUtf8String>& keys) {
    // The kind must equal an entry of kReportKinds, case included, so "appcrash_..." and
    // "BEX64_..." are rejected. Only the rest after the first underscore is lowercased.
    const std::size_t underscore = name.find('_');
    if (underscore == std::string::npos) return false;
    const std::string_view kind(name.data(), underscore);
    if (std::none_of(std::begin(kReportKinds), std::end(kReportKinds), [&](const char* k) { return kind == k; }))
        return false;
    const qvUtf8String rest = lowerCase(name.substr(underscore + 1));
    // rfind(key, 0) == 0 is a prefix test: it only looks for key at position 0.
    return std::any_of(keys.begin(), keys.end(), [&](const qvUtf8String& key) { return rest.rfind(key, 0) == 0; });
}

void addReport(std::vector<DatedFile>& reports, const qvUtf8String& folder, const qvUtf8String& name,
               std::int64_t since) {
    const qvUtf8String reportFolder = joinPath(folder, name);
    if (!isFolderEntry(reportFolder)) return;
    const qvUtf8String reportFile = reportFolder + "/Report.wer";
    // A report folder without a readable Report.wer is left out. Otherwise the file goes to
    // addFileIfWrittenSince under the folder's name, with the 30-day cutoff.
    if (pathExists(reportFile) && platform::isReadable(reportFile))
        addFileIfWrittenSince(reports, name, reportFile, since);
}

std::string queryText() {
    // Keeps event IDs 1000 or 1002 created at most 2592000000 ms ago.
    return "*[System[(EventID=1000 or EventID=1002) and TimeCreated[timediff(@SystemTime) <= " +
           std::to_string(kLookBackSeconds * 1000) + "]]]";
}

// The publisher metadata of each provider, opened once per export and closed with it.
class PublisherCache {
public:
    explicit PublisherCache(platform::AppEventLog& log) : m_log(log) {}
    ~PublisherCache() {
        for (const auto& [name, handle] : m_handles)
            if (handle) m_log.close(handle);
    }
    PublisherCache(const PublisherCache&) = delete;
    PublisherCache& operator=(const PublisherCache&) = delete;

    // The first lookup of a provider stores its handle, null included. A provider without a
    // publisher, or an empty name, is therefore never tried twice in one export. The destructor
    // closes only non-null handles.
    platform::EventLogHandle get(const std::string& provider) {
        const auto found = m_handles.find(provider);
        if (found != m_handles.end()) return found->second;
        platform::EventLogHandle handle = nullptr;
        std::uint32_t error = 0;
        if (!provider.empty()) handle = m_log.openPublisher(utf8ToU16String(provider.c_str()), error);
        m_handles.emplace(provider, handle);
        return handle;
    }

private:
    platform::AppEventLog& m_log;
    std::map<std::string, platform::EventLogHandle> m_handles;
};

// Asks for the size, then fills a buffer of that size; the text up to its first NUL.
template <typename Call>
std::u16string readSizedText(Call call, std::uint64_t sizeToChars(std::uint32_t)) {
    // The probe without a buffer must fail with the insufficient-buffer error and report a
    // non-zero size, else the text is empty. The limit keeps chars * 2, the byte count the XML
    // renderer gets, within 32 bits. Example: a 200-byte answer gives 101 characters and a
    // 202-byte buffer.
    std::uint32_t used = 0;
    std::uint32_t error = 0;
    if (call(nullptr, 0, used, error) || error != platform::kErrorInsufficientBuffer || used == 0) return {};
    const std::uint64_t chars = sizeToChars(used);
    if (chars > std::numeric_limits<std::uint32_t>::max() / 2) return {};
    std::u16string text(chars, u'\0');
    if (!call(text.data(), static_cast<std::uint32_t>(chars), used, error)) return {};
    // When there is no NUL, find returns npos and min keeps the whole text.
    text.resize(std::min(text.find(u'\0'), text.size()));
    return text;
}

}  // namespace

std::map<qvUtf8String, qvUtf8String> findWindowsErrorReports(const std::vector<qvUtf8String>& applicationNames) {
    // The cutoff is now minus 2592000 * 10000000 file-clock ticks.
    const std::int64_t since = fileClockNow() - kLookBackSeconds * kTicksPerSecond;
    std::vector<qvUtf8String> keys;
    for (const qvUtf8String& application : applicationNames) {
        // A name that lowercases to empty gives no key.
        const qvUtf8String key = lowerCase(application).substr(0, kApplicationKeyBytes);
        if (!key.empty()) keys.push_back(key);
    }
    std::vector<DatedFile> reports;
    for (const qvUtf8String& werFolder : reportingFolders()) {
        for (const char* sub : {"ReportArchive", "ReportQueue"}) {
            const qvUtf8String folder = joinPath(werFolder, sub);
            if (!isFolderEntry(folder)) continue;
            std::vector<qvUtf8String> names;
            listFolder(folder, names, true);
            // Sorting names makes the stable sort below keep reports with equal write times in
            // name order, folder by folder.
            std::sort(names.begin(), names.end());
            for (const qvUtf8String& name : names)
                if (isApplicationReport(name, keys)) addReport(reports, folder, name, since);
        }
    }
    // Newest write time comes first, and the first 10 fill the result, keyed by folder name.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const DatedFile& a, const DatedFile& b) { return a.writeTime > b.writeTime; });
    std::map<qvUtf8String, qvUtf8String> newest;
    for (std::size_t i = 0; i < reports.size() && i < kMaxReports; ++i)
        newest[reports[i].name] = reports[i].path;
    return newest;
}

std::u16string renderEventXml(platform::EventLogHandle event) {
    platform::AppEventLog& log = platform::appEventLog();
    // renderXml counts bytes: the buffer size passed is chars * 2, and the reported size is
    // halved, plus one, to get characters.
    return readSizedText([&](char16_t* buffer, std::uint32_t chars, std::uint32_t& used,
                             std::uint32_t& error) { return log.renderXml(event, buffer, chars * 2, used, error); },
                         [](std::uint32_t bytes) { return std::uint64_t(bytes) / 2 + 1; });
}

std::u16string formatEventMessage(platform::EventLogHandle publisher, platform::EventLogHandle event) {
    if (!publisher) return {};
    platform::AppEventLog& log = platform::appEventLog();
    // formatMessage counts in characters, so the reported size only gains one.
    return readSizedText(
        [&](char16_t* buffer, std::uint32_t chars, std::uint32_t& used, std::uint32_t& error) {
            return log.formatMessage(publisher, event, buffer, chars, used, error);
        },
        [](std::uint32_t chars) { return std::uint64_t(chars) + 1; });
}

std::string getXmlAttribute(std::string_view xml, std::string_view elementStart, std::string_view attribute) {
    const std::size_t element = xml.find(elementStart);
    if (element == std::string_view::npos) return {};
    const std::size_t name = xml.find(std::string(attribute) + "='", element);
    if (name == std::string_view::npos) return {};
    // Skips the attribute name, '=' and the opening quote: for Name='x' found at p, the value
    // starts at p + 6 and ends at the next single quote.
    const std::size_t start = name + attribute.size() + 2;
    const std::size_t end = xml.find('\'', start);
    if (end == std::string_view::npos) return {};
    return std::string(xml.substr(start, end - start));
}

std::string getXmlElementText(std::string_view xml, std::string_view element) {
    const std::size_t open = xml.find("<" + std::string(element));
    if (open == std::string_view::npos) return {};
    // The text starts after the first '>' following the opening name and ends before the next
    // closing tag: "<EventID Qualifiers='0'>1000</EventID>" gives "1000".
    const std::size_t start = xml.find('>', open);
    if (start == std::string_view::npos) return {};
    const std::size_t close = xml.find("</" + std::string(element) + ">", start);
    if (close == std::string_view::npos) return {};
    return std::string(xml.substr(start + 1, close - start - 1));
}

QvResult exportAppCrashAndHangEvents(const std::vector<qvUtf8String>& applicationNames,
                                     const qvUtf8String& outputPath) {
    platform::AppEventLog& log = platform::appEventLog();
    std::uint32_t error = 0;
    // true asks for newest first, as the header says. A null handle ends the export with the error
    // number and writes no file.
    const platform::EventLogHandle query = log.query(u"Application", utf8ToU16String(queryText().c_str()), true, error);
    if (!query) return QvResult("EvtQuery failed on the Application event log, error " + std::to_string(error));

    std::vector<qvUtf8String> keys;
    std::string text = "Application event log: crashes (1000) and hangs (1002) of the last 30 days, newest first\n";
    text += "Processes:";
    for (const qvUtf8String& application : applicationNames) {
        // Keys are "<name>.exe" lowercased, searched anywhere in the lowercased XML. An event of
        // "<name> Beta.exe" does not contain the key and is left out.
        keys.push_back(lowerCase(application + ".exe"));
        text += " \"" + application + ".exe\"";
    }
    text += "\n\n";

    std::size_t written = 0;
    {
        // Publishers live in this block, so their handles close before the query handle.
        PublisherCache publishers(log);
        std::vector<platform::EventLogHandle> events;
        // Stops asking once 50 blocks are written or next fails. Blocks already in text are kept,
        // and the file is still written.
        while (written < kMaxEvents && log.next(query, kEventsPerBatch, kBatchTimeoutMs, events, error)) {
            for (const platform::EventLogHandle event : events) {
                // Events past the limit in the current batch are not rendered, but each is still
                // closed below.
                if (written < kMaxEvents) {
                    const qvUtf8String xml = u16ToUtf8(renderEventXml(event).c_str());
                    const qvUtf8String lower = lowerCase(xml);
                    if (std::any_of(keys.begin(), keys.end(),
                                    [&](const qvUtf8String& key) { return lower.find(key) != std::string::npos; })) {
                        const std::string provider = getXmlAttribute(xml, "<Provider", "Name");
                        const std::string message =
                            u16ToUtf8(formatEventMessage(publishers.get(provider), event).c_str());
                        // Without a formatted message, the raw event XML becomes the block's body.
                        text += "=== " + getXmlAttribute(xml, "<TimeCreated", "SystemTime") + " - Event " +
                                getXmlElementText(xml, "EventID") + " - " + provider + "\n" +
                                (message.empty() ? std::string(xml) : message) + "\n\n";
                        ++written;
                    }
                }
                log.close(event);
            }
            events.clear();
        }
    }
    log.close(query);
    // The header is written even when nothing matched, followed by this line.
    if (written == 0) text += "No crash or hang event found for these processes.\n";
    return writeFileContent(outputPath, text);
}
