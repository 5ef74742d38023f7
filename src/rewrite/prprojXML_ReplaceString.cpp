#include "rewrite/prprojXML_ReplaceString.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "core/FileOperations.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"

namespace {

constexpr size_t kReadSize = size_t(4) << 20;
constexpr size_t kOutputBufferSize = size_t(1) << 20;
constexpr const char* kFunction = "replaceStringByAnother";

// The entities a project XML may use without declaring them.
constexpr std::string_view kPredefinedEntities[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether `rest` (the text after a "&") is a predefined entity or a character reference of a
// character XML allows.
bool startsReference(std::string_view rest) {
    for (std::string_view entity : kPredefinedEntities)
        if (rest.substr(0, entity.size()) == entity) return true;
    if (rest.size() < 3 || rest[0] != '#') return false;
    const bool hex = rest[1] == 'x';
    size_t at = hex ? 2 : 1;
    uint32_t code = 0;
    const size_t first = at;
    for (; at < rest.size() && (hex ? isHexDigit(rest[at]) : (rest[at] >= '0' && rest[at] <= '9')); ++at) {
        const char c = rest[at];
        const uint32_t digit = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
        code = code * (hex ? 16 : 10) + digit;
        if (code > 0x10FFFF) return false;
    }
    if (at == first || at >= rest.size() || rest[at] != ';') return false;
    if (code == 0x9 || code == 0xA || code == 0xD) return true;
    return code >= 0x20 && !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF;
}

// `needle` occurs in the line's bytes before its first NUL.
bool containsBeforeNul(std::string_view line, std::string_view needle) {
    const size_t nul = line.find('\0');
    if (nul != std::string_view::npos) line = line.substr(0, nul);
    return !line.empty() && line.find(needle) != std::string_view::npos;
}

// One text to find in a line and what replaces it.
struct Replacement {
    std::string search;
    std::string replacement;
    // The variant's separators ("/" by "\" or the reverse): logged as made for every line.
    const char* from = nullptr;
    const char* to = nullptr;
};

std::string reversedSeparators(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// The search text, then its reversed-separator variants, in the order they apply to a line.
std::vector<Replacement> replacementsOf(const std::string& search, const std::string& replacement,
                                        bool checkReversedSep) {
    std::vector<Replacement> list;
    if (search.empty()) return list;
    list.push_back({search, replacement});
    if (!checkReversedSep) return list;
    if (search.find('/') != std::string::npos)
        list.push_back({reversedSeparators(search, '/', '\\'), reversedSeparators(replacement, '/', '\\'), "/", "\\"});
    if (search.find('\\') != std::string::npos)
        list.push_back({reversedSeparators(search, '\\', '/'), reversedSeparators(replacement, '\\', '/'), "\\", "/"});
    return list;
}

// Applies the replacements to one line, in order, each to the line as the one before left it.
void replaceInLine(std::string& line, const std::vector<Replacement>& list) {
    for (const Replacement& item : list) {
        if (item.from != nullptr && isLogLevelEnabled(qvLogLevels::INFO)) {
            // The variants are made again for every line; the log shows it.
            std::string search(list.front().search), replacement(list.front().replacement);
            ReplaceAll(search, item.from, item.to);
            ReplaceAll(replacement, item.from, item.to);
        }
        if (containsBeforeNul(line, item.search)) ReplaceAll(line, item.search, item.replacement);
    }
}

// Copies the lines of the input to the output, handing the lines that hold a search text to
// replaceInLine and every other line through unchanged in one piece.
class LineCopier {
public:
    LineCopier(std::ofstream& output, std::vector<Replacement> list, bool everyLine)
        : output_(output), list_(std::move(list)), everyLine_(everyLine) {
        // A line never holds a line feed, so a search text with one never matches.
        std::erase_if(list_, [](const Replacement& item) { return item.search.find('\n') != std::string::npos; });
        for (const Replacement& item : list_)
            searchers_.emplace_back(item.search.begin(), item.search.end());
        nextHit_.assign(list_.size(), 0);
        known_.assign(list_.size(), false);
    }

    // Copies the complete lines of `block` (each ending with a line feed).
    void copyLines(std::string_view block) {
        std::fill(known_.begin(), known_.end(), false);
        size_t at = 0;
        while (at < block.size()) {
            const size_t hit = everyLine_ ? at : nextHitFrom(block, at);
            if (hit == std::string_view::npos) {
                output_.write(block.data() + at, static_cast<std::streamsize>(block.size() - at));
                return;
            }
            const size_t lineStart = lineStartBefore(block, at, hit);
            output_.write(block.data() + at, static_cast<std::streamsize>(lineStart - at));
            const size_t lineEnd = block.find('\n', hit);
            copyLine(block.substr(lineStart, lineEnd - lineStart));
            at = lineEnd + 1;
        }
    }

    // One line without its line feed; the line feed is added.
    void copyLine(std::string_view text) {
        line_.assign(text);
        replaceInLine(line_, list_);
        line_ += '\n';
        output_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    }

private:
    // The first position at or after `from` where one of the search texts starts. Each text's
    // next place is searched again only once the copy has passed it.
    size_t nextHitFrom(std::string_view block, size_t from) {
        size_t first = std::string_view::npos;
        for (size_t i = 0; i < list_.size(); ++i) {
            if (!known_[i] || (nextHit_[i] != std::string_view::npos && nextHit_[i] < from)) {
                // A media folder starts with a character the XML holds everywhere ("/", a drive
                // letter): a skipping search is several times faster than testing each of them.
                const auto hit =
                    std::search(block.begin() + static_cast<std::ptrdiff_t>(from), block.end(), searchers_[i]);
                nextHit_[i] = hit == block.end() ? std::string_view::npos : size_t(hit - block.begin());
                known_[i] = true;
            }
            first = std::min(first, nextHit_[i]);
        }
        return first;
    }

    static size_t lineStartBefore(std::string_view block, size_t from, size_t hit) {
        const size_t feed = block.substr(from, hit - from).rfind('\n');
        return feed == std::string_view::npos ? from : from + feed + 1;
    }

    std::ofstream& output_;
    std::vector<Replacement> list_;
    bool everyLine_;
    std::vector<std::boyer_moore_horspool_searcher<std::string::const_iterator>> searchers_;
    std::vector<size_t> nextHit_;
    std::vector<bool> known_;
    std::string line_;
};

}  // namespace

QvResult checkReplacementText(std::string_view search, std::string_view replacement) {
    for (char c : replacement) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t')
            return QvResult("The replacement holds the control character " + std::to_string(byte) +
                            ", which a project XML cannot hold");
    }
    if (replacement.find('<') != std::string_view::npos && search.find('<') == std::string_view::npos)
        return QvResult(
            std::string("The replacement holds a \"<\" that the search text does not: it would open a tag"));
    return QvResult();
}

std::string escapeBareAmpersands(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        escaped += text[i];
        if (text[i] == '&' && !startsReference(text.substr(i + 1))) escaped += "amp;";
    }
    return escaped;
}

QvResult replaceStringByAnother(const qvUtf8String& xmlInPath, const qvUtf8String& xmlOutPath,
                                const qvUtf8String& search, const qvUtf8String& replacement, bool checkReversedSep) {
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, kFunction, qvUtf8String("Opening XML .."));
    const QvResult refused = checkReplacementText(search, replacement);
    if (refused.error) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, qvUtf8String(std::string(refused.messageText())));
        return refused;
    }
    std::ifstream input;
    openInputFileStream(input, xmlInPath, std::ios_base::binary);
    if (!input.is_open()) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, qvUtf8String("Impossible to open in XML Stream"));
        return QvResult("Impossible to open in XML Stream");
    }
    auto outputBuffer = std::make_unique_for_overwrite<char[]>(kOutputBufferSize);
    std::ofstream output;
    output.rdbuf()->pubsetbuf(outputBuffer.get(), static_cast<std::streamsize>(kOutputBufferSize));
    openOutputFileStream(output, xmlOutPath, std::ios_base::binary | std::ios_base::trunc);
    if (!output.is_open()) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, qvUtf8String("Impossible to open out XML Stream"));
        return QvResult("Impossible to open out XML Stream");
    }

    std::vector<Replacement> list = replacementsOf(search, escapeBareAmpersands(replacement), checkReversedSep);
    // With INFO logging every line shows the variants being made, so every line is handled alone.
    const bool everyLine = list.size() > 1 && isLogLevelEnabled(qvLogLevels::INFO);
    LineCopier copier(output, std::move(list), everyLine);

    std::string block;
    size_t carried = 0;  // bytes of an unfinished line at the start of block
    for (;;) {
        block.resize(carried + kReadSize);
        input.read(block.data() + carried, static_cast<std::streamsize>(kReadSize));
        const size_t got = static_cast<size_t>(input.gcount());
        block.resize(carried + got);
        if (input.bad()) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, qvUtf8String("Impossible to read in XML Stream"));
            return QvResult("Impossible to read in XML Stream");
        }
        const size_t lastFeed = block.rfind('\n');
        const size_t complete = lastFeed == std::string::npos ? 0 : lastFeed + 1;
        copier.copyLines(std::string_view(block).substr(0, complete));
        block.erase(0, complete);
        carried = block.size();
        if (got == 0 || input.eof()) break;
    }
    if (!block.empty()) copier.copyLine(block);
    output.close();
    if (output.fail()) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, qvUtf8String("Impossible to write Output XML Stream"));
        return QvResult("Impossible to write Output XML Stream");
    }
    return QvResult();
}
