#include "core/qvUtf8String.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/onDemandLibrary.h"
#include "platform/c_runtime.h"

namespace {

// What the program calls of ICU, opened on first use; ASCII text never needs it.
struct IcuCalls {
    decltype(&u_strFromUTF8WithSub) fromUtf8;
    decltype(&u_strToUTF8WithSub) toUtf8;
    decltype(&u_tolower) toLower;
};

const IcuCalls& icuCalls() {
    static const IcuCalls calls = [] {
        OnDemandLibrary library(WF_ICU_UC_PATH);
        return IcuCalls{WF_LIBRARY_FUNCTION(library, u_strFromUTF8WithSub),
                        WF_LIBRARY_FUNCTION(library, u_strToUTF8WithSub), WF_LIBRARY_FUNCTION(library, u_tolower)};
    }();
    return calls;
}

template <typename Unit>
bool isAscii(std::basic_string_view<Unit> text) {
    return std::all_of(text.begin(), text.end(), [](Unit unit) { return static_cast<uint32_t>(unit) < 0x80; });
}

// Code-point length given by a lead byte; 0 for NUL and for bytes that
// cannot lead, both of which end the walk.
constexpr std::array<unsigned char, 256> kLeadLength = [] {
    std::array<unsigned char, 256> table{};
    for (int b = 0x01; b <= 0x7F; ++b)
        table[b] = 1;
    for (int b = 0xC0; b <= 0xDF; ++b)
        table[b] = 2;
    for (int b = 0xE0; b <= 0xEF; ++b)
        table[b] = 3;
    for (int b = 0xF0; b <= 0xF7; ++b)
        table[b] = 4;
    return table;
}();

inline size_t leadLength(char byte) { return kLeadLength[static_cast<unsigned char>(byte)]; }

// How many of the eight bytes at p, from the first, are ASCII and not NUL:
// each of those is a whole code point.
inline size_t plainAsciiPrefix(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    // Flags every byte with its high bit set, and every NUL byte; a NUL can
    // also flag bytes after it, never before it.
    const uint64_t flagged = (word & kHigh) | ((word - kOnes) & ~word & kHigh);
    if (flagged == 0) return 8;
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<size_t>(std::countr_zero(flagged)) / 8;
    } else {
        return 0;
    }
}

enum class WalkEnd {
    Limit,    // the requested count or position was reached
    TextEnd,  // end of the bytes, or a NUL byte
    Invalid,  // a byte that cannot lead
    Cut,      // a code point that runs past the end of the bytes
};

// The code-point walk over a byte range. `pos` is always the start of the
// next code point, `count` the code points stepped over so far.
struct Walker {
    const char* bytes;
    size_t size;
    size_t pos = 0;
    size_t count = 0;

    Walker(const char* b, size_t n) : bytes(b), size(n) {}

    // Steps whole code points while fewer than maxCount were stepped and pos
    // is below stopAt.
    WalkEnd walk(size_t maxCount = SIZE_MAX, size_t stopAt = SIZE_MAX) {
        const size_t limit = std::min(size, stopAt);
        for (;;) {
            if (count >= maxCount || pos >= stopAt) return WalkEnd::Limit;
            while (pos + 8 <= limit) {
                const size_t ascii = std::min(plainAsciiPrefix(bytes + pos), maxCount - count);
                pos += ascii;
                count += ascii;
                if (ascii < 8) break;
            }
            if (count >= maxCount || pos >= stopAt) return WalkEnd::Limit;
            if (pos >= size) return WalkEnd::TextEnd;
            const char lead = bytes[pos];
            const size_t length = leadLength(lead);
            if (length == 0) return lead == '\0' ? WalkEnd::TextEnd : WalkEnd::Invalid;
            if (length > size - pos) return WalkEnd::Cut;
            pos += length;
            ++count;
        }
    }

    // A whole code point starts at pos.
    bool atCodePoint() const {
        if (pos >= size) return false;
        const size_t length = leadLength(bytes[pos]);
        return length != 0 && length <= size - pos;
    }
    size_t codePointLength() const { return leadLength(bytes[pos]); }
};

std::string_view untilNul(std::string_view bytes) {
    const size_t nul = bytes.find('\0');
    return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

std::string_view cStringView(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Turns the byte position of a match into a code-point index: the walk must
// reach a whole code point starting exactly there. `walker` may already be
// part-way (at or before `match`).
int64_t codePointIndexAt(Walker& walker, size_t match) {
    if (match == std::string_view::npos || match < walker.pos) return -1;
    if (walker.walk(SIZE_MAX, match) != WalkEnd::Limit) return -1;
    if (walker.pos != match || !walker.atCodePoint()) return -1;
    return static_cast<int64_t>(walker.count);
}

// Byte offset of code point `from` where a search starts, as indexOf needs
// it: the byte size when the text ends first; npos when a byte that cannot
// lead or a cut code point comes first.
size_t searchStart(Walker& walker, size_t from) {
    switch (walker.walk(from)) {
        case WalkEnd::Limit:
            return walker.pos;
        case WalkEnd::TextEnd:
            return walker.size;
        default:
            return std::string_view::npos;
    }
}

int64_t indexOfBytes(std::string_view text, std::string_view needle, size_t from) {
    Walker walker(text.data(), text.size());
    const size_t offset = searchStart(walker, from);
    if (offset == std::string_view::npos) return -1;
    return codePointIndexAt(walker, text.find(needle, offset));
}

int64_t lastIndexOfBytes(std::string_view text, std::string_view needle) {
    Walker walker(text.data(), text.size());
    return codePointIndexAt(walker, text.rfind(needle));
}

bool isClassicSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isScalarValue(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

std::u16string utf8ToU16(std::string_view text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) return {};
    if (isAscii(text)) return std::u16string(text.begin(), text.end());
    // Each byte yields at most one UTF-16 unit.
    std::u16string out(text.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    icuCalls().fromUtf8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                        static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string u16ToUtf8(std::u16string_view text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX / 3)) return {};
    if (isAscii(text)) return std::string(text.begin(), text.end());
    // Each unit yields at most three bytes (a pair yields four for two units).
    std::string out(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    icuCalls().toUtf8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                      static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

// UTF-16 to code points; empty when a surrogate is unpaired.
std::u32string u16ToU32(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
            out.push_back(U16_GET_SUPPLEMENTARY(unit, text[i + 1]));
            ++i;
        } else if (U16_IS_SURROGATE(unit)) {
            return {};
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

// Code points to UTF-8, each invalid one replaced by U+FFFD.
std::string u32ToUtf8Lenient(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        appendUtf8(out, isScalarValue(cp) ? cp : U'\uFFFD');
    return out;
}

template <typename Char>
std::basic_string_view<Char> untilNulUnits(const Char* text, size_t length) {
    if (!text) return {};
    size_t n = 0;
    while (n < length && text[n] != Char(0))
        ++n;
    return {text, n};
}

std::string wideToUtf8View(std::wstring_view text) {
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
        return u16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
    } else {
        std::string out;
        out.reserve(text.size());
        for (wchar_t unit : text) {
            const auto cp = static_cast<char32_t>(unit);
            appendUtf8(out, isScalarValue(cp) ? cp : U'\uFFFD');
        }
        return out;
    }
}

}  // namespace

// ---------------------------------------------------------------- Utf8Char

Utf8Char::Utf8Char(char c) {
    if (c == '\0') return;
    if (static_cast<unsigned char>(c) < 0x80) {
        push_back(c);
        return;
    }
    const char text[2] = {c, '\0'};
    appendBytes(ansiToUtf8(text));
}

void Utf8Char::appendBytes(const std::string& bytes) { insert(end(), bytes.begin(), bytes.end()); }

bool Utf8Char::operator==(char c) const { return *this == Utf8Char(c); }

// ------------------------------------------------------------ construction

qvUtf8String::qvUtf8String(const std::string& bytes) : std::string(bytes) {}

qvUtf8String::qvUtf8String(std::string&& bytes) noexcept : std::string(std::move(bytes)) {}

qvUtf8String::qvUtf8String(const char* bytes, size_t length) {
    if (!bytes) return;
    if (length == npos) {
        assign(bytes);
    } else {
        assign(bytes, length);
    }
}

qvUtf8String::qvUtf8String(const Utf8Char& c) : std::string(c.begin(), c.end()) {}

qvUtf8String::qvUtf8String(const std::wstring& text) : std::string(wideToUtf8(text.c_str())) {}

qvUtf8String::qvUtf8String(const wchar_t* text, size_t length)
    : std::string(wideToUtf8View(untilNulUnits(text, length))) {}

qvUtf8String::qvUtf8String(const std::u16string& text) : std::string(::u16ToUtf8(text.c_str())) {}

qvUtf8String::qvUtf8String(const char16_t* text, size_t length) : std::string(u16ToUtf8(untilNulUnits(text, length))) {}

qvUtf8String::qvUtf8String(qvUtf8String&& other) noexcept : std::string(std::move(other)) { other.clear(); }

qvUtf8String& qvUtf8String::operator=(qvUtf8String&& other) noexcept {
    if (this != &other) {
        std::string::operator=(std::move(other));
        other.clear();
    }
    return *this;
}

qvUtf8String& qvUtf8String::operator=(const std::string& bytes) {
    std::string::operator=(bytes);
    return *this;
}

qvUtf8String& qvUtf8String::operator=(std::string&& bytes) noexcept {
    std::string::operator=(std::move(bytes));
    return *this;
}

qvUtf8String& qvUtf8String::operator=(const char* bytes) {
    if (bytes) {
        std::string::operator=(bytes);
    } else {
        clear();
    }
    return *this;
}

qvUtf8String& qvUtf8String::operator=(const wchar_t* text) {
    std::string::operator=(wideToUtf8(text));
    return *this;
}

// ----------------------------------------------------------------- queries

size_t qvUtf8String::charCount() const noexcept {
    Walker walker(data(), size());
    return walker.walk() == WalkEnd::Cut ? 0 : walker.count;
}

size_t qvUtf8String::byteOffsetOf(size_t index) const noexcept {
    Walker walker(data(), size());
    if (walker.walk(index) != WalkEnd::Limit || !walker.atCodePoint()) return 0;
    return walker.pos;
}

Utf8Char qvUtf8String::charAt(size_t index) const {
    Walker walker(data(), size());
    Utf8Char c;
    if (walker.walk(index) != WalkEnd::Limit || !walker.atCodePoint()) return c;
    c.assign(data() + walker.pos, data() + walker.pos + walker.codePointLength());
    return c;
}

qvUtf8String qvUtf8String::subString(size_t start, size_t count) const {
    Walker walker(data(), size());
    if (walker.walk(start) != WalkEnd::Limit || !walker.atCodePoint()) return {};
    const size_t first = walker.pos;
    walker.count = 0;
    walker.walk(count);
    const size_t last = walker.pos;
    // A text whose last code point is cut has no code points at all.
    if (walker.walk() == WalkEnd::Cut) return {};
    return qvUtf8String(data() + first, last - first);
}

int64_t qvUtf8String::indexOf(const qvUtf8String& needle, size_t from) const noexcept {
    return indexOfBytes(*this, needle, from);
}

int64_t qvUtf8String::indexOf(const char* needle, size_t from) const noexcept {
    return indexOfBytes(*this, cStringView(needle), from);
}

int64_t qvUtf8String::lastIndexOf(const qvUtf8String& needle) const noexcept { return lastIndexOfBytes(*this, needle); }

int64_t qvUtf8String::lastIndexOf(const char* needle) const noexcept {
    return lastIndexOfBytes(*this, cStringView(needle));
}

bool qvUtf8String::contains(const qvUtf8String& needle) const noexcept { return contains(needle.c_str()); }

bool qvUtf8String::contains(const char* needle) const noexcept {
    Walker walker(data(), size());
    const WalkEnd end = walker.walk();
    if (end == WalkEnd::Cut || walker.count == 0) return false;
    // The walk stopped on the first NUL, or before it.
    const std::string_view text = end == WalkEnd::TextEnd ? std::string_view(data(), walker.pos) : untilNul(*this);
    return text.find(cStringView(needle)) != std::string_view::npos;
}

bool qvUtf8String::equals(const qvUtf8String& other) const noexcept {
    return std::string_view(*this) == untilNul(other);
}

bool qvUtf8String::isInteger() const noexcept { return isNumber(false); }

bool qvUtf8String::isNumber(bool allowDot) const noexcept {
    Walker walker(data(), size());
    if (walker.walk() == WalkEnd::Cut || walker.count == 0) return false;
    size_t i = (*this)[0] == '-' ? 1 : 0;
    if (i == walker.pos) return false;  // "-" alone
    // Any byte of a multi-byte code point fails the digit test.
    for (; i < walker.pos; ++i) {
        const char c = (*this)[i];
        if (!((c >= '0' && c <= '9') || (allowDot && c == '.'))) return false;
    }
    return true;
}

bool qvUtf8String::toInt(int& out) const noexcept {
    const char* p = c_str();
    while (isClassicSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const char* digits = p;
    // Saturates just past the int32 range; the clamp below finishes the job.
    constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = std::min<int64_t>(value * 10 + (*p - '0'), kCap);
    }
    if (p == digits) {
        out = 0;
        return false;
    }
    if (negative) value = -value;
    out = static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    return *p == '\0';
}

bool qvUtf8String::toDouble(double& out) const noexcept {
    const char* text = c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    out = platform::strtodClassic(text, &end);
    errno = savedErrno;
    const bool positiveInfinity = std::isinf(out) && out > 0;
    return end != text && *end == '\0' && !positiveInfinity;
}

std::vector<qvUtf8String> qvUtf8String::split(const std::set<Utf8Char>& delimiters) const {
    std::vector<qvUtf8String> pieces;
    Walker walker(data(), size());
    // Delimiter sets are a handful of entries: compare bytes directly rather
    // than build a Utf8Char for every code point.
    auto isDelimiter = [&](const char* bytes, size_t length) {
        return std::any_of(delimiters.begin(), delimiters.end(), [&](const Utf8Char& d) {
            return d.size() == length && std::memcmp(d.data(), bytes, length) == 0;
        });
    };
    size_t pieceStart = npos;  // unset until a code point that is not a delimiter
    auto closePiece = [&](size_t pieceEnd) {
        if (pieceStart == npos) {
            pieces.emplace_back();
        } else {
            pieces.emplace_back(data() + pieceStart, pieceEnd - pieceStart);
        }
        pieceStart = npos;
    };
    while (walker.atCodePoint()) {
        const size_t length = walker.codePointLength();
        if (isDelimiter(data() + walker.pos, length)) {
            closePiece(walker.pos);
        } else if (pieceStart == npos) {
            pieceStart = walker.pos;
        }
        walker.pos += length;
        ++walker.count;
    }
    const bool cut = walker.pos < size() && leadLength((*this)[walker.pos]) != 0;
    if (cut || walker.count == 0) return {};
    closePiece(walker.pos);
    return pieces;
}

std::vector<qvUtf8String> qvUtf8String::split(const char* delimiters) const {
    std::set<Utf8Char> set;
    const std::string_view text = cStringView(delimiters);
    Walker walker(text.data(), text.size());
    while (walker.atCodePoint()) {
        Utf8Char c;
        c.assign(text.data() + walker.pos, text.data() + walker.pos + walker.codePointLength());
        set.insert(std::move(c));
        walker.walk(walker.count + 1);
    }
    return split(set);
}

std::wstring qvUtf8String::toWString() const { return utf8ToWString(c_str()); }

std::u16string qvUtf8String::toU16String() const { return utf8ToU16String(c_str()); }

// ------------------------------------------------------------------- edits

void qvUtf8String::toLower() {
    // Plain ASCII without a NUL comes out of the code-point walk below as it went in, but for
    // its upper-case letters: those are lowered in place.
    if (std::all_of(begin(), end(), [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; })) {
        for (char& c : *this)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return;
    }
    std::u32string codePoints = utf8ToU32String(c_str());
    for (char32_t& cp : codePoints) {
        if (cp < 0x80)
            cp = cp >= U'A' && cp <= U'Z' ? cp + (U'a' - U'A') : cp;
        else
            cp = static_cast<char32_t>(icuCalls().toLower(static_cast<UChar32>(cp)));
    }
    *this = u32ToUtf8(codePoints.c_str());
}

void qvUtf8String::removeChar(const Utf8Char& c) {
    if (c.empty()) return;
    // A text without the bytes at all (line breaks in one-line JSON) costs one search; else the
    // walk goes quickly to the first of them and removes from there.
    const size_t first = std::string_view(data(), size()).find(std::string_view(c.data(), c.size()));
    if (first == std::string_view::npos) return;
    Walker walker(data(), size());
    if (walker.walk(SIZE_MAX, first) != WalkEnd::Limit) return;  // the walk ends before any match
    char* text = data();
    size_t write = walker.pos;
    while (walker.atCodePoint()) {
        const size_t length = walker.codePointLength();
        const char* bytes = text + walker.pos;
        const bool match =
            length == c.size() && bytes[0] == c.data()[0] && std::memcmp(bytes + 1, c.data() + 1, length - 1) == 0;
        if (!match) {
            // Never ahead of the read position: a forward copy is safe.
            for (size_t k = 0; k < length; ++k)
                text[write + k] = bytes[k];
            write += length;
        }
        walker.pos += length;
    }
    // Bytes from where the walk ended stay as they are.
    const size_t rest = size() - walker.pos;
    std::memmove(data() + write, data() + walker.pos, rest);
    resize(write + rest);
}

namespace {

// Replaces, left to right and without overlaps, every occurrence of `from`
// that starts a code point the walk reaches; the search goes on after the
// replaced bytes. A match the walk cannot reach ends the search, as in indexOf.
// `replacedLength` gives how many bytes a match at a position replaces.
template <typename ReplacedLength>
bool replaceAll(std::string& text, std::string_view from, std::string_view to, ReplacedLength replacedLength) {
    if (from.empty()) return false;
    const std::string_view source(text);
    Walker walker(source.data(), source.size());
    std::string result;
    size_t copied = 0;
    bool replaced = false;
    for (size_t searchFrom = 0;;) {
        const size_t match = source.find(from, searchFrom);
        if (codePointIndexAt(walker, match) < 0) break;
        const size_t length = replacedLength(walker);
        if (!replaced) result.reserve(source.size());
        result.append(source, copied, match - copied);
        result.append(to);
        copied = match + length;
        replaced = true;
        // Step over the replaced bytes so the walk stays on code-point starts.
        if (walker.walk(SIZE_MAX, copied) != WalkEnd::Limit) break;
        searchFrom = walker.pos;
    }
    if (!replaced) return false;
    result.append(source, copied, std::string_view::npos);
    text = std::move(result);
    return true;
}

}  // namespace

void qvUtf8String::replaceChar(const Utf8Char& from, const Utf8Char& to) {
    if (from == to) return;
    replaceAll(*this, std::string_view(from.data(), from.size()), std::string_view(to.data(), to.size()),
               [](const Walker& walker) { return walker.codePointLength(); });
}

bool qvUtf8String::replaceString(const qvUtf8String& from, const qvUtf8String& to) {
    const size_t fromSize = from.size();
    return replaceAll(*this, from, to, [fromSize](const Walker&) { return fromSize; });
}

void qvUtf8String::removeNonPrintable() {
    erase(std::remove_if(begin(), end(), [](char c) { return c < 0x20 || c > 0x7E; }), end());
}

// --------------------------------------------------------------- operators

qvUtf8String& qvUtf8String::operator+=(const qvUtf8String& other) {
    append(untilNul(other));
    return *this;
}

qvUtf8String& qvUtf8String::operator+=(const Utf8Char& c) {
    append(c.data(), c.size());
    return *this;
}

qvUtf8String qvUtf8String::operator+(const qvUtf8String& other) const {
    qvUtf8String result(untilNul(*this));
    if (result.size() == size()) result.append(untilNul(other));
    return result;
}

qvUtf8String qvUtf8String::operator+(const Utf8Char& c) const {
    qvUtf8String result(untilNul(*this));
    if (result.size() == size()) result.append(untilNul(std::string_view(c.data(), c.size())));
    return result;
}

qvUtf8String qvUtf8String::operator+(const std::string& other) const {
    qvUtf8String result(*this);
    result.append(other);
    return result;
}

qvUtf8String qvUtf8String::operator+(std::string&& other) const {
    qvUtf8String result(*this);
    result.append(other);
    return result;
}

qvUtf8String qvUtf8String::operator+(const char* other) const {
    qvUtf8String result(*this);
    result.append(cStringView(other));
    return result;
}

qvUtf8String qvUtf8String::operator+(char c) const {
    qvUtf8String result(*this);
    result.push_back(c);
    return result;
}

qvUtf8String operator+(const char* left, const qvUtf8String& right) {
    qvUtf8String result(left);
    result.append(untilNul(right));
    return result;
}

qvUtf8String operator+(const std::string& left, const qvUtf8String& right) {
    qvUtf8String result(untilNul(left));
    if (result.size() == left.size()) result.append(untilNul(right));
    return result;
}

qvUtf8String operator+(std::string&& left, const qvUtf8String& right) {
    return static_cast<const std::string&>(left) + right;
}

// ---------------------------------------------------------- free functions

qvUtf8String joinStrings(const std::vector<qvUtf8String>& items, const Utf8Char& separator) {
    qvUtf8String result;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) result += separator;
        result += items[i];
    }
    return result;
}

qvUtf8String doubleToString(double value, int precision) {
    if (precision < 0) precision = 6;  // as printf treats a negative precision
    // Integer digits of the largest double, a sign, a point and the decimals.
    std::string buffer(static_cast<size_t>(DBL_MAX_10_EXP) + 4 + static_cast<size_t>(precision), '\0');
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return {};
    buffer.resize(static_cast<size_t>(result.ptr - buffer.data()));
    // A value that rounds to zero is written without its sign: "-0" would be a new text for 0.
    if (buffer[0] == '-' && buffer.find_first_not_of("-0.") == std::string::npos) buffer.erase(0, 1);
    return qvUtf8String(std::move(buffer));
}

std::string wideToUtf8(const wchar_t* text) { return wideToUtf8View(untilNulUnits(text, SIZE_MAX)); }

std::wstring utf8ToWString(const char* text) {
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
        const std::u16string units = utf8ToU16String(text);
        return std::wstring(units.begin(), units.end());
    } else {
        const std::u32string codePoints = utf8ToU32String(text);
        return std::wstring(codePoints.begin(), codePoints.end());
    }
}

std::string u16ToUtf8(const char16_t* text) { return u16ToUtf8(untilNulUnits(text, SIZE_MAX)); }

std::u16string utf8ToU16String(const char* text) { return utf8ToU16(cStringView(text)); }

qvUtf8String ansiToUtf8(const char* text) {
    // The narrow encoding is UTF-8 here: pass valid text through, replace
    // malformed sequences.
    return qvUtf8String(u16ToUtf8(utf8ToU16(cStringView(text))));
}

std::u32string utf8ToU32String(const char* text) { return u16ToU32(utf8ToU16(cStringView(text))); }

qvUtf8String u32ToUtf8(const char32_t* text) {
    const std::u32string_view codePoints = untilNulUnits(text, SIZE_MAX);
    if (!std::all_of(codePoints.begin(), codePoints.end(), isScalarValue)) return {};
    return qvUtf8String(u32ToUtf8Lenient(codePoints));
}

void utf8ToBSTR(BSTR& out, const char* text) {
    const std::u16string units = utf8ToU16String(text);
    out = SysAllocStringLen(units.data(), static_cast<uint32_t>(units.size()));
}

qvUtf8String bstrToUtf8(const BSTR& text) {
    if (!text) return {};
    return qvUtf8String(u16ToUtf8(reinterpret_cast<const char16_t*>(text)));
}
