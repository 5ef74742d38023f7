/*
 * Finds the log files that the host applications and the panel leave below the user's home folder,
 * and copies the end of large ones. Each lookup builds a fixed path from the home or Documents
 * folder, lists it, and keeps only the paths that isRegularFileEntry accepts, keyed by the label
 * the file is filed under. A map sorts those labels. copyFileTail opens its source without
 * following links and checks for a UTF-16 little-endian byte-order mark. It then reads from a
 * start offset aligned to whole units, converts the text through utf16LeToUtf8, and puts a header
 * in place of the cut first line.
 */
#include "support/qvAdobeFileSystem.h"

#include <vector>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/qvLogging.h"
#include "platform/filesystem.h"
#include "platform/inputFile.h"
#include "support/supportFiles.h"

namespace {

// The two log names looked for in every version folder of the encoder and of its Beta release.
const char* const kMediaEncoderLogNames[] = {"AMEEncodingLog.txt", "AMEEncodingErrorLog.txt"};
constexpr std::string_view kBetaFolderName = "Adobe Media Encoder (Beta)";

// The comparison is case-sensitive, so a name ending in ".LOG" does not match ".log".
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The host's code as it appears in CEP log file names. Any other host gets null, and
// getAdobeCEPLogsPaths then returns an empty map.
const char* hostCode(const HostId& host) {
    switch (host.value()) {
        case HostId::PremierePro:
            return "PPRO";
        case HostId::AfterEffects:
            return "AEFT";
        case HostId::MediaEncoder:
            return "AME";
        default:
            return nullptr;
    }
}

// Documents, else $HOME/Documents; false when neither can be had.
bool documentsFolder(qvUtf8String& out, QvResult& homeError) {
    // An error or an empty result both fall back to the home folder. homeError is set only on that
    // fallback path.
    if (!getDocumentsFolder(out).error && !out.empty()) return true;
    qvUtf8String home;
    homeError = getUserHomeFolder(home);
    if (homeError.error) return false;
    out = home + "/Documents";
    return true;
}

// Encodes a single code point as 1 to 4 UTF-8 bytes, chosen by its range. For example, U+00E9
// gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Little-endian UTF-16 units to UTF-8; a lone surrogate becomes U+FFFD, a NUL unit is kept.
std::string utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // An odd final byte does not make a whole unit and is dropped.
    const std::size_t units = bytes.size() / 2;
    auto unitAt = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unitAt(i);
        // A high surrogate followed by a low one is combined. For example, D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600, and the low unit is then skipped.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char16_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Any surrogate left unpaired is replaced by U+FFFD; this includes a high surrogate in the
        // last unit. Every other unit, NUL included, is encoded as it is.
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t(0xFFFD) : char32_t(u));
    }
    return out;
}

}  // namespace

void addFileIfWrittenSince(std::vector<DatedFile>& files, const qvUtf8String& name, const qvUtf8String& path,
                           const std::int64_t& minTime) {
    platform::FileInfo info;
    // A failed lookup, or any entry that is not a regular file, adds nothing.
    if (platform::fileSystem().info(path, false, info) != 0 || info.kind != platform::FileKind::File) return;
    const std::int64_t time = toFileClock(info.modifiedSeconds, info.modifiedNanoseconds);
    // minTime is inclusive: a file written exactly at minTime is added.
    if (time >= minTime) files.push_back({name, path, time});
}

// The check is case-sensitive. The suffix is only matched against the start of what follows the
// digits, so "CEP12-PPRO.log.old" matches "-PPRO.log", and an empty suffix needs only the digits.
bool matchesNumberedPrefix(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (name.substr(0, prefix.size()) != prefix) return false;
    std::size_t i = prefix.size();
    // Records where the digits begin, so that a name with no digit after the prefix can be
    // refused.
    const std::size_t digits = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9')
        ++i;
    if (i == digits) return false;
    // substr stops at the end of the name, so a remainder shorter than the suffix fails.
    return name.substr(i, suffix.size()) == suffix;
}

std::map<qvUtf8String, qvUtf8String> getAdobeCEPLogsPaths(const HostId& host, const qvUtf8String& panelIdentifier) {
    std::map<qvUtf8String, qvUtf8String> logs;
    const char* code = hostCode(host);
    if (!code) return logs;
    qvUtf8String home;
    const QvResult result = getUserHomeFolder(home);
    if (result.error) {
        QV_LOG(qvLogLevels::ERR, "Impossible to get user Home folder path : " + std::string(result.messageText()));
        return logs;
    }
    const qvUtf8String temp = home + "/AppData/Local/Temp";
    // Without that Temp folder there is nothing to look for, and the result is empty.
    if (!isFolderEntry(temp)) return logs;
    std::vector<qvUtf8String> names;
    listFolder(temp, names, true);
    const std::string code_(code);
    for (const qvUtf8String& name : names) {
        if (name.size() <= 3 || !endsWith(name, ".log")) continue;
        // Matches the host's own CEP log, for example "CEP12-PPRO.log".
        const bool cepLog = matchesNumberedPrefix(name, "CEP", "-" + code_ + ".log");
        // An engine log is taken only when the panel identifier ends the name, either before
        // ".log" or before "-renderer.log". Logs of other panels of the same host are left out.
        const bool engineLog = matchesNumberedPrefix(name, "CEPHtmlEngine", "-" + code_ + "-") &&
                               (name.find("-" + panelIdentifier + ".log") != std::string::npos ||
                                name.find("-" + panelIdentifier + "-renderer.log") != std::string::npos);
        const qvUtf8String path = temp + "/" + name;
        // The map is keyed by file name, so each log appears once; an entry that is not a regular
        // file, such as a link, is skipped.
        if ((cepLog || engineLog) && isRegularFileEntry(path)) logs[name] = path;
    }
    return logs;
}

std::map<qvUtf8String, qvUtf8String> getAdobePluginLoadingFilePath(const HostId& host) {
    std::map<qvUtf8String, qvUtf8String> logs;
    qvUtf8String home;
    const QvResult result = getUserHomeFolder(home);
    if (result.error) {
        QV_LOG(qvLogLevels::ERR, "Impossible to get user Home folder path : " + std::string(result.messageText()));
        return logs;
    }
    // Every subfolder of the host's folder counts as a version folder, named as its map key.
    const qvUtf8String hostFolder = home + "/AppData/Roaming/Adobe/" + host.getName();
    if (!isFolderEntry(hostFolder)) return logs;
    std::vector<qvUtf8String> names;
    listFolder(hostFolder, names, true);
    for (const qvUtf8String& name : names) {
        // A version folder without the log adds nothing.
        const qvUtf8String path = hostFolder + "/" + name + "/Plugin Loading.log";
        if (isRegularFileEntry(path)) logs[name] = path;
    }
    return logs;
}

std::map<qvUtf8String, qvUtf8String> getAdobeMediaEncoderLogsPaths() {
    std::map<qvUtf8String, qvUtf8String> logs;
    qvUtf8String documents;
    QvResult homeError;
    if (!documentsFolder(documents, homeError)) {
        QV_LOG(qvLogLevels::ERR, "Impossible to get user Home folder path : " + std::string(homeError.messageText()));
        return logs;
    }
    const qvUtf8String encoder = documents + "/Adobe/" + HostId(HostId::MediaEncoder).getName();
    if (!isFolderEntry(encoder)) return logs;
    std::vector<qvUtf8String> versions;
    listFolder(encoder, versions, true);
    for (const qvUtf8String& version : versions) {
        // Loose files directly in the encoder folder are not version folders and are skipped.
        if (!isFolderEntry(encoder + "/" + version)) continue;
        for (const char* log : kMediaEncoderLogNames) {
            const qvUtf8String path = encoder + "/" + version + "/" + log;
            if (isRegularFileEntry(path)) logs[version + "/" + log] = path;
        }
    }
    return logs;
}

std::vector<std::pair<qvUtf8String, qvUtf8String>> getAdobeMediaEncoderBetaLogsPaths() {
    std::vector<std::pair<qvUtf8String, qvUtf8String>> logs;
    qvUtf8String documents;
    QvResult homeError;
    // Unlike the non-Beta lookup, a missing home folder returns an empty list without logging
    // anything.
    if (!documentsFolder(documents, homeError)) return logs;
    const qvUtf8String beta = documents + "/Adobe/" + std::string(kBetaFolderName);
    if (!isFolderEntry(beta)) return logs;
    std::vector<qvUtf8String> versions;
    listFolder(beta, versions, true);
    for (const qvUtf8String& version : versions) {
        if (!isFolderEntry(beta + "/" + version)) continue;
        for (const char* log : kMediaEncoderLogNames) {
            const qvUtf8String path = beta + "/" + version + "/" + log;
            if (isRegularFileEntry(path))
                logs.emplace_back(std::string(kBetaFolderName) + "/" + version + "/" + log, path);
        }
    }
    return logs;
}

QvResult copyFileTail(const qvUtf8String& source, const qvUtf8String& destination, std::int64_t maxBytes) {
    platform::InputFile file;
    // The file is opened without following links.
    if (openInputFile(source, file, platform::kNoLinks).error) return QvResult("Impossible to open " + source);
    const std::int64_t size = file.info().size;
    char mark[2] = {0, 0};
    std::size_t got = 0;
    // The first two bytes are read only when the file has at least two.
    if (size >= 2 && file.read(mark, 2, got) != 0) return QvResult("Impossible to open " + source);
    // The bytes FF FE open UTF-16 little-endian text.
    const bool utf16 = size >= 2 && got == 2 && mark[0] == '\xFF' && mark[1] == '\xFE';
    const std::int64_t markLength = utf16 ? 2 : 0;
    // Example: a 600000-byte file with maxBytes 524288 starts at 75712. A negative maxBytes counts
    // as 0, so the start is the end of the file.
    std::int64_t start = size - (maxBytes < 0 ? 0 : maxBytes);
    // The start never falls inside the mark, nor before the file's first byte.
    if (start < markLength) start = markLength;
    // Units are counted from the mark. Example: a 16-byte file with maxBytes 9 starts at 7, which
    // is 5 bytes past the mark, so it moves to 8.
    if (utf16 && (start - markLength) % 2 != 0) ++start;
    std::string bytes;
    if (file.seekTo(start) != 0 || file.readAll(platform::kNoSizeLimit, bytes) != 0)
        return QvResult("Impossible to open " + source);

    std::string text = utf16 ? utf16LeToUtf8(bytes) : std::move(bytes);
    // Only a cut file is changed. Its text is dropped up to and including the first line feed,
    // since that line was entered partway. Text with no line feed is kept whole, for example ten
    // 'n' from a file of 1000.
    if (start > markLength) {
        const std::size_t lineFeed = text.find('\n');
        text.erase(0, lineFeed == std::string::npos ? 0 : lineFeed + 1);
        text.insert(0, "[Wrenfold] Only the end of " + source + " (full size " + std::to_string(size) + " bytes)\n\n");
    }
    // Returns the write's result as it is.
    return writeFileContent(destination, text);
}
