#include "rewrite/prprojXML_ReplaceString.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "core/FileOperations.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"
#include "prproj/prprojXML_WellFormedness.h"

namespace {

constexpr size_t kReadSize = size_t(4) << 20;
constexpr size_t kOutputBufferSize = size_t(1) << 20;
constexpr const char* kFunction = "replaceStringByAnother";

// The entities a project XML may use without declaring them.
constexpr std::string_view kPredefinedEntities[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The character `rest` (the text after a "&") refers to when it starts with a character
// reference ("#233;", "#xE9;"), any number; -1 when it starts with none.
int64_t referencedCode(std::string_view rest) {
    if (rest.size() < 3 || rest[0] != '#') return -1;
    const bool hex = rest[1] == 'x';
    size_t at = hex ? 2 : 1;
    int64_t code = 0;
    const size_t first = at;
    for (; at < rest.size() && (hex ? isHexDigit(rest[at]) : (rest[at] >= '0' && rest[at] <= '9')); ++at) {
        const char c = rest[at];
        const int64_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        code = std::min<int64_t>(code * (hex ? 16 : 10) + digit, 0x110000);
    }
    if (at == first || at >= rest.size() || rest[at] != ';') return -1;
    return code;
}

// Whether `rest` (the text after a "&") is a predefined entity or a character reference of a
// character XML allows.
bool startsReference(std::string_view rest) {
    for (std::string_view entity : kPredefinedEntities)
        if (rest.substr(0, entity.size()) == entity) return true;
    const int64_t code = referencedCode(rest);
    return code >= 0 && isXmlCharacter(static_cast<uint32_t>(code));
}

// Why `text` cannot stand in a project XML, or empty. A replacement holds no control character
// but tab (a line feed would split its line); a search text may hold the line feed and carriage
// return that XML allows (it never matches across lines).
std::string refusedText(std::string_view text, bool replacement) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (replacement && byte < 0x20 && c != '\t')
            return "holds the control character " + std::to_string(byte) + ", which a project XML cannot hold";
    }
    if (const std::string_view fault = xmlTextFault(text); !fault.empty()) return std::string(fault);
    for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        const int64_t code = referencedCode(text.substr(at + 1));
        if (code >= 0 && !isXmlCharacter(static_cast<uint32_t>(code)))
            return "holds a reference to a character XML forbids";
    }
    return {};
}

// One text to find in a line and what replaces it. The texts are as written in the XML: the
// replacement escaped for character data, the search text as given and escaped the same way.
struct Replacement {
    std::vector<std::string> forms;  // the search text, then its escaped form when it differs
    std::string replacement;
    // The variant's separators ("/" by "\" or the reverse): logged as made for every line.
    const char* from = nullptr;
    const char* to = nullptr;
};

std::string reversedSeparators(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

Replacement replacementOf(const std::string& search, const std::string& replacement, const char* from = nullptr,
                          const char* to = nullptr) {
    Replacement item{{search}, escapeCharacterData(replacement), from, to};
    const std::string escaped = escapeCharacterData(search);
    if (escaped != search) item.forms.push_back(escaped);
    return item;
}

// The search text, then its reversed-separator variants, in the order they apply to a line.
std::vector<Replacement> replacementsOf(const std::string& search, const std::string& replacement,
                                        bool checkReversedSep) {
    std::vector<Replacement> list;
    if (search.empty()) return list;
    list.push_back(replacementOf(search, replacement));
    if (!checkReversedSep) return list;
    if (search.find('/') != std::string::npos)
        list.push_back(replacementOf(reversedSeparators(search, '/', '\\'), reversedSeparators(replacement, '/', '\\'),
                                     "/", "\\"));
    if (search.find('\\') != std::string::npos)
        list.push_back(replacementOf(reversedSeparators(search, '\\', '/'), reversedSeparators(replacement, '\\', '/'),
                                     "\\", "/"));
    return list;
}

using TextRun = XmlWellFormedness::TextRun;

// Whether `at` lies inside a reference of the run ("&" ... ";"), past its "&".
bool insideReference(std::string_view line, const TextRun& run, size_t at) {
    const size_t amp = line.substr(run.from, at - run.from).rfind('&');
    if (amp == std::string_view::npos) return false;
    return line.substr(run.from + amp, at - run.from - amp).find(';') == std::string_view::npos;
}

// Whether [from, to) lies in one run of character data and cuts no reference.
bool inCharacterData(std::string_view line, const std::vector<TextRun>& runs, size_t from, size_t to) {
    for (const TextRun& run : runs) {
        if (from < run.from || to > run.to) continue;
        return !insideReference(line, run, from) && !insideReference(line, run, to);
    }
    return false;
}

// The first place at or after `from` where a form starts, the longest form there; npos if none.
size_t nextForm(std::string_view line, const std::vector<std::string>& forms, size_t from, size_t& length) {
    size_t first = std::string_view::npos;
    for (const std::string& form : forms) {
        const size_t at = line.find(form, from);
        if (at < first || (at == first && form.size() > length)) {
            first = at;
            length = form.size();
        }
    }
    return first;
}

// Replaces the item's forms where they lie in character data; the runs follow the edits. The
// occurrences left (in markup, or cutting a reference) are added to leftInMarkup.
void replaceInRuns(std::string& line, std::vector<TextRun>& runs, const Replacement& item, size_t& leftInMarkup) {
    std::string edited;
    std::vector<std::pair<size_t, std::ptrdiff_t>> shifts;  // (place in line, size change)
    size_t copied = 0;
    size_t length = 0;
    for (size_t at = nextForm(line, item.forms, 0, length); at != std::string::npos;
         at = nextForm(line, item.forms, at, length)) {
        if (!inCharacterData(line, runs, at, at + length)) {
            ++leftInMarkup;
            at += length;
            continue;
        }
        edited.append(line, copied, at - copied).append(item.replacement);
        shifts.emplace_back(at,
                            static_cast<std::ptrdiff_t>(item.replacement.size()) - static_cast<std::ptrdiff_t>(length));
        at += length;
        copied = at;
    }
    if (shifts.empty()) return;
    edited.append(line, copied);
    line = std::move(edited);
    // An edit lies inside one run: a run boundary moves by the edits before it.
    for (TextRun& run : runs) {
        std::ptrdiff_t beforeFrom = 0;
        std::ptrdiff_t beforeTo = 0;
        for (const auto& [place, change] : shifts) {
            if (place < run.from) beforeFrom += change;
            if (place < run.to) beforeTo += change;
        }
        run.from = static_cast<size_t>(static_cast<std::ptrdiff_t>(run.from) + beforeFrom);
        run.to = static_cast<size_t>(static_cast<std::ptrdiff_t>(run.to) + beforeTo);
    }
}

// Applies the replacements to one line, in order, each to the line as the one before left it.
void replaceInLine(std::string& line, std::vector<TextRun>& runs, const std::vector<Replacement>& list,
                   size_t& leftInMarkup) {
    for (const Replacement& item : list) {
        if (item.from != nullptr && isLogLevelEnabled(qvLogLevels::INFO)) {
            // The variants are made again for every line; the log shows it.
            std::string search(list.front().forms.front()), replacement(list.front().replacement);
            ReplaceAll(search, item.from, item.to);
            ReplaceAll(replacement, item.from, item.to);
        }
        size_t length = 0;
        if (nextForm(line, item.forms, 0, length) == std::string::npos) continue;
        QV_LOG_AS(qvLogLevels::INFO, __FILE__, kFunction,
                  qvUtf8String("Replacing : " + item.forms.front() + " by : " + item.replacement));
        replaceInRuns(line, runs, item, leftInMarkup);
    }
}

// Copies the lines of the input to the output, handing the lines that hold a search text to
// replaceInLine and every other line through unchanged in one piece. Every byte also goes
// through the markup check, which tells where a line's character data lies.
class LineCopier {
public:
    LineCopier(std::ofstream& output, std::vector<Replacement> list, bool everyLine)
        : output_(output), list_(std::move(list)), everyLine_(everyLine) {
        // A line never holds a line feed, so a search text with one never matches.
        for (Replacement& item : list_)
            std::erase_if(item.forms, [](const std::string& form) { return form.find('\n') != std::string::npos; });
        std::erase_if(list_, [](const Replacement& item) { return item.forms.empty(); });
        for (const Replacement& item : list_)
            for (const std::string& form : item.forms)
                searchers_.emplace_back(form.begin(), form.end());
        nextHit_.assign(searchers_.size(), 0);
        known_.assign(searchers_.size(), false);
    }

    // Copies the complete lines of `block` (each ending with a line feed).
    void copyLines(std::string_view block) {
        std::fill(known_.begin(), known_.end(), false);
        size_t at = 0;
        while (at < block.size() && check_.fault() == XmlWellFormedness::Fault::None) {
            const size_t hit = everyLine_ ? at : nextHitFrom(block, at);
            if (hit == std::string_view::npos) {
                copyAsIs(block.substr(at));
                return;
            }
            const size_t lineStart = lineStartBefore(block, at, hit);
            copyAsIs(block.substr(at, lineStart - at));
            const size_t lineEnd = block.find('\n', hit);
            copyLine(block.substr(lineStart, lineEnd - lineStart));
            at = lineEnd + 1;
        }
    }

    // One line without its line feed; the line feed is added.
    void copyLine(std::string_view text) {
        runs_.clear();
        check_.feed(text, &runs_);
        check_.feed("\n");
        line_.assign(text);
        replaceInLine(line_, runs_, list_, leftInMarkup_);
        line_ += '\n';
        output_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    }

    const XmlWellFormedness& check() const { return check_; }
    size_t leftInMarkup() const { return leftInMarkup_; }

private:
    void copyAsIs(std::string_view lines) {
        check_.feed(lines);
        output_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    }

    // The first position at or after `from` where one of the search texts starts. Each text's
    // next place is searched again only once the copy has passed it.
    size_t nextHitFrom(std::string_view block, size_t from) {
        size_t first = std::string_view::npos;
        for (size_t i = 0; i < searchers_.size(); ++i) {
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
    XmlWellFormedness check_;
    std::vector<TextRun> runs_;
    size_t leftInMarkup_ = 0;
};

// The check's fault as the line copy reports it.
QvResult markupFault(const XmlWellFormedness& check) {
    const std::string line = std::to_string(check.faultLine());
    return QvResult(check.fault() == XmlWellFormedness::Fault::NulByte ? "XML holds a NUL byte at line " + line
                                                                       : "XML is not well-formed at line " + line);
}

}  // namespace

QvResult checkReplacementText(std::string_view search, std::string_view replacement) {
    if (std::string reason = refusedText(replacement, true); !reason.empty())
        return QvResult("The replacement " + reason);
    if (std::string reason = refusedText(search, false); !reason.empty()) return QvResult("The search text " + reason);
    return QvResult();
}

std::string escapeCharacterData(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            escaped += "&lt;";
        } else if (text[i] == '>') {
            escaped += "&gt;";
        } else {
            escaped += text[i];
            if (text[i] == '&' && !startsReference(text.substr(i + 1))) escaped += "amp;";
        }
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
    platform::InputFile input;
    if (openInputFile(xmlInPath, input).error) {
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

    std::vector<Replacement> list = replacementsOf(search, replacement, checkReversedSep);
    // With INFO logging every line shows the variants being made, so every line is handled alone.
    const bool everyLine = list.size() > 1 && isLogLevelEnabled(qvLogLevels::INFO);
    LineCopier copier(output, std::move(list), everyLine);

    std::string block;
    size_t carried = 0;  // bytes of an unfinished line at the start of block
    for (;;) {
        block.resize(carried + kReadSize);
        size_t got = 0;
        const int readError = input.readFull(block.data() + carried, kReadSize, got);
        block.resize(carried + got);
        if (readError != 0) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, qvUtf8String("Impossible to read in XML Stream"));
            return QvResult("Impossible to read in XML Stream");
        }
        const size_t lastFeed = block.rfind('\n');
        const size_t complete = lastFeed == std::string::npos ? 0 : lastFeed + 1;
        copier.copyLines(std::string_view(block).substr(0, complete));
        block.erase(0, complete);
        carried = block.size();
        if (got < kReadSize || copier.check().fault() != XmlWellFormedness::Fault::None) break;
    }
    if (!block.empty() && copier.check().fault() == XmlWellFormedness::Fault::None) copier.copyLine(block);
    output.close();
    if (copier.check().fault() != XmlWellFormedness::Fault::None) {
        const QvResult fault = markupFault(copier.check());
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, qvUtf8String(std::string(fault.messageText())));
        return fault;
    }
    if (output.fail()) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, qvUtf8String("Impossible to write Output XML Stream"));
        return QvResult("Impossible to write Output XML Stream");
    }
    if (copier.leftInMarkup() > 0)
        QV_LOG_AS(
            qvLogLevels::INFO, __FILE__, kFunction,
            qvUtf8String("Occurrences left as they were inside markup : " + std::to_string(copier.leftInMarkup())));
    return QvResult();
}
