#pragma once
// qvUtf8String: the program's text type. A std::string holding UTF-8 bytes,
// with code-point operations on top. Indices and counts of the class's own
// operations are code points; the inherited std::string members count bytes.
//
// The code-point walk: each lead byte alone gives the code point's length
// (0x01-0x7F: 1, 0xC0-0xDF: 2, 0xE0-0xEF: 3, 0xF0-0xF7: 4); following bytes
// are not checked. A NUL byte or a byte that cannot lead (0x80-0xBF,
// 0xF8-0xFF) ends the walk, so it ends the text for every code-point
// operation. Malformed input is never reported, and nothing here logs.
//
// Conversions: std::wstring is UTF-32 on Linux and UTF-16 on Windows; the
// char16_t forms are UTF-16 everywhere. Malformed input becomes U+FFFD.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/qvComTypes.h"

// One code point as its 1 to 4 UTF-8 bytes, or no byte when an operation
// found none. Ordered and compared by bytes, so it can key a delimiter set.
class Utf8Char : public std::vector<char> {
public:
    Utf8Char() = default;
    // The code point the character stands for in the system's narrow
    // encoding (UTF-8 on Linux): an ASCII character gives its own byte, NUL
    // gives an empty Utf8Char, a lone byte from 0x80 up gives U+FFFD.
    Utf8Char(char c);  // NOLINT: implicit, so ',' can stand for a Utf8Char

    void appendBytes(const std::string& bytes);

    bool operator==(const Utf8Char& other) const = default;
    auto operator<=>(const Utf8Char& other) const = default;
    bool operator==(char c) const;
};

class qvUtf8String : public std::string {
public:
    qvUtf8String() = default;
    qvUtf8String(const std::string& bytes);
    qvUtf8String(std::string&& bytes) noexcept;
    // `length` bytes, or up to the first NUL when length is npos.
    qvUtf8String(const char* bytes, size_t length = npos);
    explicit qvUtf8String(std::string_view bytes) : std::string(bytes) {}
    qvUtf8String(const Utf8Char& c);
    // Wide text up to its first NUL (UTF-32 on Linux).
    qvUtf8String(const std::wstring& text);
    qvUtf8String(const wchar_t* text, size_t length = npos);
    // UTF-16 text up to its first NUL.
    qvUtf8String(const std::u16string& text);
    qvUtf8String(const char16_t* text, size_t length = npos);
    qvUtf8String(const qvUtf8String&) = default;
    // Leaves the source empty.
    qvUtf8String(qvUtf8String&& other) noexcept;

    qvUtf8String& operator=(const qvUtf8String&) = default;
    qvUtf8String& operator=(qvUtf8String&& other) noexcept;
    qvUtf8String& operator=(const std::string& bytes);
    qvUtf8String& operator=(std::string&& bytes) noexcept;
    qvUtf8String& operator=(const char* bytes);
    qvUtf8String& operator=(const wchar_t* text);

    // ---- Queries (code points) ----

    // Number of code points; 0 when the last one runs past the end of the bytes.
    size_t charCount() const noexcept;
    bool isEmpty() const noexcept { return charCount() == 0; }
    // Byte offset of code point `index`; 0 when there is no such code point.
    size_t byteOffsetOf(size_t index) const noexcept;
    // Code point `index`; empty when there is none.
    Utf8Char charAt(size_t index) const;
    // `count` code points from `start` (npos: to the end of the walk).
    qvUtf8String subString(size_t start, size_t count = npos) const;

    // Code-point index of the first occurrence of all the needle's bytes at
    // or after code point `from`; -1 when none, or when the byte match does
    // not start a code point the walk reaches.
    int64_t indexOf(const qvUtf8String& needle, size_t from = 0) const noexcept;
    int64_t indexOf(const char* needle, size_t from = 0) const noexcept;
    // Code-point index of the last occurrence; -1 when none (or empty needle).
    int64_t lastIndexOf(const qvUtf8String& needle) const noexcept;
    int64_t lastIndexOf(const char* needle) const noexcept;
    // The needle's bytes before its first NUL occur in this text's bytes
    // before its first NUL. False when charCount() is 0.
    bool contains(const qvUtf8String& needle) const noexcept;
    bool contains(const char* needle) const noexcept;
    // All bytes of this text equal the bytes of `other` before its first NUL.
    bool equals(const qvUtf8String& other) const noexcept;

    // Optional leading "-" then ASCII digits only (no "+", blank or exponent).
    bool isInteger() const noexcept;
    // As isInteger, with "." also accepted anywhere when allowDot.
    bool isNumber(bool allowDot) const noexcept;
    // Decimal parse like strtol in the C locale, clamped to 32 bits. `out` is
    // always written (0 when nothing was read); true when something was read
    // and nothing follows.
    bool toInt(int& out) const noexcept;
    // Parse like strtod in the C locale. `out` is always written; true when
    // something was read, nothing follows and the value is not +infinity.
    bool toDouble(double& out) const noexcept;

    // Pieces between delimiters; empty pieces are kept, no piece when
    // charCount() is 0.
    std::vector<qvUtf8String> split(const std::set<Utf8Char>& delimiters) const;
    // Each code point of `delimiters` is a delimiter.
    std::vector<qvUtf8String> split(const char* delimiters) const;

    std::string toStdString() const { return *this; }
    // Wide form (UTF-32 on Linux) of the bytes before the first NUL.
    std::wstring toWString() const;
    // UTF-16 form of the bytes before the first NUL.
    std::u16string toU16String() const;

    // ---- Edits in place ----

    // Simple, locale-independent lower-casing of every code point. Malformed
    // bytes become U+FFFD; bytes after the first NUL are dropped.
    void toLower();
    void removeChar(const Utf8Char& c);
    void replaceChar(const Utf8Char& from, const Utf8Char& to);
    // Replaces every occurrence left to right; the search resumes after the
    // inserted text. True when at least one was replaced. An empty `from`
    // changes nothing.
    bool replaceString(const qvUtf8String& from, const qvUtf8String& to);
    // Removes every byte outside 0x20-0x7E.
    void removeNonPrintable();

    // ---- Operators ----
    // A qvUtf8String on the right is taken up to its first NUL; std::string,
    // C strings and chars keep the std::string meaning (all their bytes).
    using std::string::operator+=;
    qvUtf8String& operator+=(const qvUtf8String& other);
    qvUtf8String& operator+=(const Utf8Char& c);

    // this then other, ending at the first NUL of the whole.
    qvUtf8String operator+(const qvUtf8String& other) const;
    qvUtf8String operator+(const Utf8Char& c) const;
    // All bytes of this, then all bytes of the other.
    qvUtf8String operator+(const std::string& other) const;
    qvUtf8String operator+(std::string&& other) const;
    qvUtf8String operator+(const char* other) const;
    qvUtf8String operator+(char c) const;
};

// The C string (or bytes) then the text, ending at the first NUL of the whole.
qvUtf8String operator+(const char* left, const qvUtf8String& right);
qvUtf8String operator+(const std::string& left, const qvUtf8String& right);
qvUtf8String operator+(std::string&& left, const qvUtf8String& right);

template <>
struct std::hash<qvUtf8String> : std::hash<std::string> {};

// The items in order with the separator between each two; each item is
// taken up to its first NUL.
qvUtf8String joinStrings(const std::vector<qvUtf8String>& items, const Utf8Char& separator);
// Fixed-point text with `precision` digits after ".", locale-independent; a value that rounds to
// zero is written without a sign ("0", never "-0").
qvUtf8String doubleToString(double value, int precision);

// Conversions. Each takes its input up to the first NUL and gives an empty
// result when the input is empty or cannot be converted.
// Wide (UTF-32 on Linux) to UTF-8; invalid units become U+FFFD.
std::string wideToUtf8(const wchar_t* text);
// UTF-8 to wide (UTF-32 on Linux); malformed sequences become U+FFFD.
std::wstring utf8ToWString(const char* text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string u16ToUtf8(const char16_t* text);
// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string utf8ToU16String(const char* text);
// The system's narrow encoding (UTF-8 on Linux) to UTF-8.
qvUtf8String ansiToUtf8(const char* text);
// UTF-8 to code points; malformed sequences become U+FFFD.
std::u32string utf8ToU32String(const char* text);
// Code points to UTF-8; empty when any is a surrogate or above 0x10FFFF.
qvUtf8String u32ToUtf8(const char32_t* text);
// A new system string (never null unless out of memory) holding the UTF-16
// form; a string already in `out` is not released; the caller releases it.
void utf8ToBSTR(BSTR& out, const char* text);
// The units before the first NUL as UTF-8; empty for a null string.
qvUtf8String bstrToUtf8(const BSTR& text);
