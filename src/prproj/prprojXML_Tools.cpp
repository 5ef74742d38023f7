#include "prproj/prprojXML_Tools.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "core/qvLogging.h"
#include "core/ByteScan.h"
#include "prproj/prprojXML_Vocabulary.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Optional leading "-" (not alone), then ASCII digits; with allowDot, "." anywhere too.
bool isNumberText(std::string_view text, bool allowDot) {
    size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]) && !(allowDot && text[i] == '.')) return false;
    }
    return true;
}

// One pass, left to right; the search resumes after each match, so inserted text is never searched.
bool replaceAllBytes(std::string& subject, std::string_view from, std::string_view to) {
    if (from.empty()) return false;
    size_t pos = subject.find(from);
    if (pos == std::string::npos) return false;
    std::string result;
    result.reserve(subject.size());
    size_t done = 0;
    while (pos != std::string::npos) {
        result.append(subject, done, pos - done);
        result.append(to);
        done = pos + from.size();
        pos = subject.find(from, done);
    }
    result.append(subject, done, std::string::npos);
    subject.swap(result);
    return true;
}

enum class WholeNumber { Ok, Fraction, Unparsable, NotANumber, OutOfRange };

// The value of eight ASCII digits from p, the first the most significant, worked out in one
// word; false when one of them is not a digit. The times of a project have a dozen digits or
// more, which one at a time cost a test and a multiplication each.
bool eightDigits(const char* p, uint64_t& value) {
    if constexpr (std::endian::native != std::endian::little) return false;
    uint64_t chunk = 0;
    std::memcpy(&chunk, p, 8);
    // Every byte from 0x30 up to 0x39: its high half is 3, and still 3 once 6 is added.
    constexpr uint64_t kHighHalves = 0xF0F0F0F0F0F0F0F0u;
    if (((chunk & kHighHalves) | (((chunk + 0x0606060606060606u) & kHighHalves) >> 4)) != 0x3333333333333333u)
        return false;
    chunk -= 0x3030303030303030u;
    // Pairs of digits, then groups of four, then the eight.
    chunk = chunk * 10 + (chunk >> 8);
    value = (((chunk & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
             (((chunk >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
            32;
    return true;
}

bool isNameChar(char c) { return c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n'; }

// The element a value belongs to: the start marker's when it is a tag ("<InPoint>"), else the
// first element opened on the line (a marker inside a text value).
std::string elementOfValue(std::string_view line, std::string_view start) {
    std::string_view from = start;
    if (from.empty() || from[0] != '<') {
        const size_t open = line.find('<');
        from = open == std::string_view::npos ? std::string_view() : line.substr(open);
    }
    size_t end = 1;
    while (end < from.size() && isNameChar(from[end]))
        ++end;
    return from.size() > 1 ? std::string(from.substr(1, end - 1)) : std::string(start);
}

// Integer texts convert as stoll / stoull do (out of range reported as OutOfRange); texts with
// dots convert as a double that must be whole and inside the target type.
template <typename T>
WholeNumber parseWholeNumber(std::string_view text, T& value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = text.substr(negative ? 1 : 0);
    // Eighteen digits cannot leave the 64-bit range: the times and counts nearly every element
    // holds are checked and added up in one pass, without from_chars.
    if (!digits.empty() && digits.size() <= 18) {
        uint64_t sum = 0;
        size_t i = 0;
        for (uint64_t eight = 0; i + 8 <= digits.size() && eightDigits(digits.data() + i, eight); i += 8)
            sum = sum * 100000000u + eight;
        for (; i < digits.size(); ++i) {
            const unsigned digit = static_cast<unsigned char>(digits[i]) - unsigned('0');
            if (digit > 9) break;
            sum = sum * 10 + digit;
        }
        if (i == digits.size()) {
            const T magnitude = static_cast<T>(sum);
            value = negative ? T(0) - magnitude : magnitude;
            return WholeNumber::Ok;
        }
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (isNumberText(text, false)) {
        if constexpr (std::is_signed_v<T>) {
            auto [ptr, ec] = std::from_chars(first, last, value);
            if (ec == std::errc::result_out_of_range) return WholeNumber::OutOfRange;
        } else {
            T magnitude = 0;
            auto [ptr, ec] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
            if (ec == std::errc::result_out_of_range) return WholeNumber::OutOfRange;
            value = negative ? T(0) - magnitude : magnitude;
        }
        return WholeNumber::Ok;
    }
    if (!isNumberText(text, true)) return WholeNumber::NotANumber;

    double parsed = 0;
    auto [ptr, ec] = std::from_chars(first, last, parsed);
    if (ec != std::errc() || ptr != last || !std::isfinite(parsed)) return WholeNumber::Unparsable;
    if (std::trunc(parsed) != parsed) return WholeNumber::Fraction;
    // The upper bounds are powers of two, exact as doubles.
    constexpr double upper = std::is_signed_v<T> ? 9223372036854775808.0 : 18446744073709551616.0;
    constexpr double lower = std::is_signed_v<T> ? -9223372036854775808.0 : 0.0;
    if (parsed < lower || parsed >= upper) return WholeNumber::Unparsable;
    value = static_cast<T>(parsed);
    return WholeNumber::Ok;
}

std::string wholeNumberError(WholeNumber status, std::string_view start, std::string_view text, std::string_view line) {
    std::string message = "Got Value after ";
    message.append(start);
    switch (status) {
        case WholeNumber::Fraction:
            message += " but it should be an Int and is a Double with decimal ! Line : ";
            break;
        case WholeNumber::Unparsable:
            message += " but it is a Double impossible to parse ! Value ";
            message.append(text);
            message += " - Line : ";
            break;
        default:
            message += " but it is not an int ! Line : ";
            break;
    }
    message.append(line);
    return message;
}

// strtod's leading blanks and "+" are accepted; the rest is a locale-free conversion.
bool parseWholeDouble(std::string_view text, double& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (i < text.size() && text[i] == '-') return false;
    }
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data() + i, last, value);
    return ec == std::errc() && ptr == last && std::isfinite(value);
}

// getStringBetween without the copy, for the checks that only read the value: `startAt` is where
// `start` first occurs in `text` (npos: nowhere), `find(end, from)` where `end` first occurs at
// or after from. It logs the same TRACE line under the same name.
// Kept apart so that the value's search, run for every marker a line may hold, does not pay for
// building a message.
[[gnu::noinline, gnu::cold]] void logValueFound(std::string_view start, std::string_view value) {
    QV_LOG_AS(qvLogLevels::TRACE, __FILE__, "getStringBetween",
              qvUtf8String("Found " + std::string(start) + " : " + std::string(value)));
}

template <class Find>
[[gnu::always_inline]] inline std::string_view valueBetween(std::string_view text, size_t startAt,
                                                            std::string_view start, std::string_view end, Find&& find) {
    if (startAt == std::string_view::npos) return {};
    const size_t from = startAt + start.size();
    const size_t to = find(end, from);
    if (to == std::string_view::npos) return {};
    std::string_view value = text.substr(from, to - from);
    if (isLogLevelEnabled(qvLogLevels::TRACE)) [[unlikely]]
        logValueFound(start, value);
    return value;
}

std::string_view valueBetween(std::string_view line, std::string_view start, std::string_view end) {
    return valueBetween(line, findInLine(line, start), start, end,
                        [line](std::string_view pattern, size_t from) { return findInLine(line, pattern, from); });
}

// TagLine::find, with a marker that does not start with "<" (a reference's "\"/>" end, an
// attribute) searched for here, inline, rather than through TagLine's out-of-line search.
[[gnu::always_inline]] inline size_t findOnLine(const TagLine& line, std::string_view pattern, size_t from) {
    if (!pattern.empty() && pattern[0] == '<') return line.find(pattern, from);
    return findInLine(line.text(), pattern, from);
}

// The end marker, most often a closing tag, is found from the line's noted "<" too. The checks
// below are entered once mayHold(start) has not ruled the start out, which is not tested again;
// inline in each, as every value a reader reads goes through one of them.
[[gnu::always_inline]] inline std::string_view valueBetween(const TagLine& line, std::string_view start,
                                                            std::string_view end) {
    return valueBetween(line.text(), line.findMayHeld(start), start, end,
                        [&line](std::string_view pattern, size_t from) { return findOnLine(line, pattern, from); });
}

}  // namespace

NumberOutOfRange::NumberOutOfRange(const std::string& element, size_t lineNumber)
    : std::out_of_range("Number out of range in <" + element + ">" +
                        (lineNumber == 0 ? std::string() : " at line " + std::to_string(lineNumber))),
      element_(element) {}

TagLine::TagLine(std::string_view text) : text_(text) {
    const char* const data = text.data();
    const size_t size = text.size();
    byteScan::forEach(data, size, '<', [&](size_t open) {
        if (openCount_ < kMaxOpens) {
            opens_[openCount_] = open;
        }
        if (openCount_ <= kMaxOpens) ++openCount_;
        if (open + 2 < size) {
            const unsigned bit = pairBit(data[open + 1], data[open + 2]);
            pairs_[bit >> 6] |= uint64_t(1) << (bit & 63);
        }
        return true;
    });
}

size_t TagLine::search(std::string_view pattern, size_t from) const { return findInLine(text_, pattern, from); }

qvUtf8String getStringBetween(std::string_view line, std::string_view start, std::string_view end) {
    return qvUtf8String(valueBetween(line, start, end));
}

qvUtf8String detail::getStringBetweenOnTagLine(const TagLine& line, std::string_view start, std::string_view end) {
    return qvUtf8String(valueBetween(line, start, end));
}

std::string_view getViewBetween(std::string_view line, std::string_view start, std::string_view end) {
    return valueBetween(line, start, end);
}

std::string_view detail::getViewBetweenOnTagLine(const TagLine& line, std::string_view start, std::string_view end) {
    return valueBetween(line, start, end);
}

bool checkTagString(std::string_view line, std::string_view start, std::string_view end, std::string& out) {
    return checkTagString(TagLine(line), start, end, out);
}

bool detail::checkTagStringOnTagLine(const TagLine& line, std::string_view start, std::string_view end,
                                     std::string& out) {
    const std::string_view value = valueBetween(line, start, end);
    if (value.empty()) return false;
    out.assign(value.data(), value.size());
    return true;
}

// The checks on a plain text read it as a TagLine: the same answers, and one body that logs.
bool checkTagInt64(std::string_view line, std::string_view start, std::string_view end, int64_t& out,
                   bool throwOnError) {
    return checkTagInt64(TagLine(line), start, end, out, throwOnError);
}

bool detail::checkTagInt64OnTagLine(const TagLine& line, std::string_view start, std::string_view end, int64_t& out,
                                    bool throwOnError) {
    const std::string_view text = valueBetween(line, start, end);
    if (text.empty()) return false;
    int64_t value = 0;
    WholeNumber status = parseWholeNumber(text, value);
    if (status == WholeNumber::Ok) {
        out = value;
        return true;
    }
    if (status == WholeNumber::OutOfRange) throw NumberOutOfRange(elementOfValue(line.text(), start));
    std::string message = wholeNumberError(status, start, text, line.text());
    QV_LOG_AS(throwOnError ? qvLogLevels::ERR : qvLogLevels::WARN, __FILE__, "checkTagInt64", qvUtf8String(message));
    if (throwOnError) throw std::runtime_error(message);
    return true;
}

bool checkTagUInt64(std::string_view line, std::string_view start, std::string_view end, uint64_t& out) {
    return checkTagUInt64(TagLine(line), start, end, out);
}

bool detail::checkTagUInt64OnTagLine(const TagLine& line, std::string_view start, std::string_view end, uint64_t& out) {
    const std::string_view text = valueBetween(line, start, end);
    if (text.empty()) return false;
    uint64_t value = 0;
    WholeNumber status = parseWholeNumber(text, value);
    if (status == WholeNumber::Ok) {
        out = value;
        return true;
    }
    if (status == WholeNumber::OutOfRange) throw NumberOutOfRange(elementOfValue(line.text(), start));
    std::string message = wholeNumberError(status, start, text, line.text());
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, "checkTagUInt64", qvUtf8String(message));
    throw std::runtime_error(message);
}

bool checkTagBool(std::string_view line, std::string_view start, std::string_view end, bool& out) {
    return checkTagBool(TagLine(line), start, end, out);
}

bool detail::checkTagBoolOnTagLine(const TagLine& line, std::string_view start, std::string_view end, bool& out) {
    const std::string_view text = valueBetween(line, start, end);
    if (text.empty()) return false;
    if (text == "true" || text == "false") {
        out = text == "true";
        return true;
    }
    const std::string prefix = "Got Value after " + std::string(start);
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, "checkTagBool",
              qvUtf8String(prefix + " but it is not a boolean ! Line : " + std::string(line.text())));
    throw std::runtime_error(prefix + " but it is not a bool ! Line : " + std::string(line.text()));
}

bool ReplaceAll(std::string& subject, std::string_view from, std::string_view to) {
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Replacing : " + std::string(from) + " by : " + std::string(to)));
    return replaceAllBytes(subject, from, to);
}

void unescapeXMLEntities(std::string& text) {
    // Every entity starts with "&": most texts (names, paths) hold none and need one search.
    if (text.find('&') == std::string::npos) return;
    for (const auto& [entity, character] : xmlEntities)
        replaceAllBytes(text, entity, character);
}

namespace {

// What the steps of processMediaPath after the separators act on, found in a path.
struct MediaPathMarks {
    bool entityOrDots = false;    // "&", "/./" or ".."
    bool longPathPrefix = false;  // "//?/"
};

// Turns every "\" of path into "/", then notes what the later steps act on. Each mark holds a
// byte that paths seldom hold ("&", "." beside "." or between separators, "?"), so each is found
// from a search for that byte.
MediaPathMarks turnSeparatorsAndMark(std::string& path) {
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
        path[at] = '/';
    const std::string_view text(path);
    const size_t size = text.size();
    MediaPathMarks marks;
    marks.entityOrDots = text.find('&') != std::string_view::npos;
    for (size_t dot = text.find('.'); !marks.entityOrDots && dot != std::string_view::npos;
         dot = text.find('.', dot + 1)) {
        const bool dotAfter = dot + 1 < size && text[dot + 1] == '.';
        const bool betweenSeparators = dot >= 1 && dot + 1 < size && text[dot - 1] == '/' && text[dot + 1] == '/';
        marks.entityOrDots = dotAfter || betweenSeparators;
    }
    for (size_t mark = text.find('?'); !marks.longPathPrefix && mark != std::string_view::npos;
         mark = text.find('?', mark + 1))
        marks.longPathPrefix =
            mark >= 2 && mark + 1 < size && text[mark - 2] == '/' && text[mark - 1] == '/' && text[mark + 1] == '/';
    return marks;
}

// The long-path prefix goes; a long UNC path keeps its two leading slashes:
// \\?\UNC\server\share -> //server/share.
void removeLongPathPrefix(std::string& path) {
    constexpr std::string_view longUnc = "//?/UNC/";
    if (path.size() >= longUnc.size() && path.compare(0, 4, "//?/") == 0 && (path[4] == 'U' || path[4] == 'u') &&
        (path[5] == 'N' || path[5] == 'n') && (path[6] == 'C' || path[6] == 'c') && path[7] == '/') {
        path.erase(2, longUnc.size() - 2);
    }
    replaceAllBytes(path, "//?/", "");
}

}  // namespace

void processMediaPath(std::string& path) {
    if (isNumberText(path, false)) {
        path.clear();
        return;
    }
    // Most paths hold nothing the steps below change: one pass over them is all.
    const MediaPathMarks marks = turnSeparatorsAndMark(path);
    if (!marks.entityOrDots) {
        if (marks.longPathPrefix) removeLongPathPrefix(path);
        return;
    }
    // Unescaping makes no "/", "." or "?", but collapsing "/./" and ".." may make a "//?/".
    unescapeXMLEntities(path);
    replaceAllBytes(path, "/./", "/");

    std::vector<std::string_view> parts;
    // Only a ".." part changes the path: most paths hold none, and are not taken apart.
    if (path.find("..") != std::string::npos) {
        std::string_view rest = path;
        for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1))
            parts.push_back(rest.substr(0, slash));
        parts.push_back(rest);
    }
    bool removed = false;
    // The first part is never tested, so a leading ".." stays.
    for (size_t i = 1; i < parts.size();) {
        if (parts[i] == "..") {
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i - 1),
                        parts.begin() + static_cast<std::ptrdiff_t>(i + 1));
            removed = true;
            i = i > 1 ? i - 1 : 1;
        } else {
            ++i;
        }
    }
    if (removed) {
        QV_LOG(qvLogLevels::WARN, qvUtf8String("MediaPath need to be processed because contain .."));
        QV_LOG(qvLogLevels::WARN, qvUtf8String("  - Before : " + path));
        std::string joined;
        joined.reserve(path.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) joined += '/';
            joined.append(parts[i]);
        }
        path.swap(joined);
        QV_LOG(qvLogLevels::WARN, qvUtf8String("  - After : " + path));
    }

    removeLongPathPrefix(path);
}

void prepareMediaPathForXML(std::string& path, bool toBackslashes) {
    const char from = toBackslashes ? '/' : '\\';
    const char to = toBackslashes ? '\\' : '/';
    for (char& c : path) {
        if (c == from) c = to;
    }
    for (const auto& [entity, character] : xmlEntities)
        replaceAllBytes(path, character, entity);
}

std::vector<double> getKeyframesTimes(std::string_view keyframes) {
    std::vector<double> times;
    while (!keyframes.empty()) {
        size_t semicolon = keyframes.find(';');
        std::string_view piece = keyframes.substr(0, semicolon);
        keyframes = semicolon == std::string_view::npos ? std::string_view() : keyframes.substr(semicolon + 1);
        if (piece.empty()) continue;
        double time = 0;
        if (parseWholeDouble(piece.substr(0, piece.find(',')), time)) times.push_back(time);
    }
    return times;
}
