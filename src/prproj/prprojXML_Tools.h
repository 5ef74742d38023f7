// Small tools that pull typed values out of one line of project XML and put texts back in.
// A value sits between a start and an end marker on the same line. The tools work on bytes:
// on valid UTF-8 that is the same as working on code points, and an invalid byte in a line is
// kept instead of cutting the rest of the line away. Markers are plain ASCII.
//
// The typed checks raise std::runtime_error for malformed values (see each function); nothing
// here catches them, so they end the reading pass and reach the command that started it.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteOrderLess.h"
#include "core/ByteScan.h"
#include "core/qvUtf8String.h"

// Where `pattern` first occurs in `line` at or after `from`; the same answer as
// std::string_view::find. Markers mostly start with "<", which a line holds several times, so the
// second byte is compared before the rest: the readers search every line for many markers.
inline size_t findInLine(std::string_view line, std::string_view pattern, size_t from = 0) {
    const size_t size = pattern.size();
    if (size == 0) return from <= line.size() ? from : std::string_view::npos;
    if (size > line.size()) return std::string_view::npos;
    const char* data = line.data();
    const size_t last = line.size() - size;  // last position where the pattern still fits
    if (from > last) return std::string_view::npos;
    size_t found = std::string_view::npos;
    byteScan::forEach(data + from, last - from + 1, pattern[0], [&](size_t offset) {
        const size_t at = from + offset;
        if (size == 1 ||
            (data[at + 1] == pattern[1] && byteorder::equal(std::string_view(data + at + 2, size - 2),
                                                            std::string_view(pattern.data() + 2, size - 2)))) {
            found = at;
            return false;
        }
        return true;
    });
    return found;
}

// A line of XML with the places of its "<" noted once. A reader tests each line for a dozen
// markers or more, nearly all starting with "<", and a line holds only a few "<": such a marker
// is then compared at those places instead of searched for. The two bytes after each "<" are
// also noted in a small bit set, so that most markers a line does not hold are ruled out by one
// bit test. find() gives findInLine's answer.
class TagLine {
public:
    explicit TagLine(std::string_view text);

    std::string_view text() const { return text_; }

    // False only when `pattern` cannot occur in the line: a marker of three bytes or more, starting
    // with "<", whose next two bytes follow no "<" of the line.
    bool mayHold(std::string_view pattern) const {
        if (pattern.size() < 3 || pattern[0] != '<') return true;
        const unsigned bit = pairBit(pattern[1], pattern[2]);
        return ((pairs_[bit >> 6] >> (bit & 63)) & 1) != 0;
    }

    // A marker tested on many lines, the bit that mayHold() tests for it worked out once.
    class Marker {
    public:
        explicit Marker(std::string_view text)
            : text_(text),
              pairTested_(text.size() >= 3 && text[0] == '<'),
              word_(pairTested_ ? pairBit(text[1], text[2]) >> 6 : 0),
              bit_(pairTested_ ? uint64_t(1) << (pairBit(text[1], text[2]) & 63) : 0) {}

    private:
        friend class TagLine;
        std::string_view text_;
        bool pairTested_;
        unsigned word_;  // where mayHold() finds the bit of its pair
        uint64_t bit_;
    };

    // Markers tested on many lines together, for a line that holds none of them most of the time.
    class MarkerSet {
    public:
        MarkerSet() = default;
        // A constant set is worked out at compile time.
        constexpr MarkerSet(std::initializer_list<std::string_view> markers) {
            for (const std::string_view marker : markers)
                add(marker);
        }

        // A set that rules no line out.
        static constexpr MarkerSet anyLine() {
            MarkerSet set;
            set.untested_ = true;
            return set;
        }

        constexpr void add(std::string_view marker) {
            if (marker.size() < 3 || marker[0] != '<') {
                untested_ = true;
                return;
            }
            const unsigned bit = pairBit(marker[1], marker[2]);
            pairs_[bit >> 6] |= uint64_t(1) << (bit & 63);
        }

    private:
        friend class TagLine;
        uint64_t pairs_[4] = {};
        bool untested_ = false;  // a marker that mayHold() cannot rule out
    };

    // False only when the line holds none of the set's markers: mayHold() of them all at once.
    bool mayHoldAny(const MarkerSet& set) const {
        return set.untested_ || ((pairs_[0] & set.pairs_[0]) | (pairs_[1] & set.pairs_[1]) |
                                 (pairs_[2] & set.pairs_[2]) | (pairs_[3] & set.pairs_[3])) != 0;
    }

    // Whether the line holds the marker: find(its text) != npos.
    bool holds(const Marker& marker) const {
        if (marker.pairTested_ && (pairs_[marker.word_] & marker.bit_) == 0) return false;
        return findHeld(marker.text_, 0) != std::string_view::npos;
    }

    // Where `pattern` first occurs in the line at or after `from`, as findInLine(text(), pattern, from).
    size_t find(std::string_view pattern, size_t from = 0) const {
        if (!mayHold(pattern)) return std::string_view::npos;
        return findHeld(pattern, from);
    }

    // find() of a pattern that mayHold() has not ruled out: the same answer, without that test.
    size_t findMayHeld(std::string_view pattern, size_t from = 0) const { return findHeld(pattern, from); }

    // Calls visit(offset) for every "<" of the line, in increasing order, until visit returns false.
    template <class Visit>
    void forEachOpen(Visit&& visit) const {
        if (openCount_ > kMaxOpens) {
            byteScan::forEach(text_.data(), text_.size(), '<', visit);
            return;
        }
        for (size_t i = 0; i < openCount_; ++i) {
            if (!visit(opens_[i])) return;
        }
    }

private:
    static constexpr size_t kMaxOpens = 8;  // a line with more "<" is searched as before

    // find() once mayHold() has not ruled the pattern out.
    size_t findHeld(std::string_view pattern, size_t from) const {
        if (pattern.size() < 2 || pattern[0] != '<' || openCount_ > kMaxOpens) return search(pattern, from);
        for (size_t i = 0; i < openCount_; ++i) {
            const size_t at = opens_[i];
            if (at >= from && at + pattern.size() <= text_.size() &&
                byteorder::equal(std::string_view(text_.data() + at + 1, pattern.size() - 1),
                                 std::string_view(pattern.data() + 1, pattern.size() - 1)))
                return at;
        }
        return std::string_view::npos;
    }

    // findInLine(text(), pattern, from), kept out of line so that find() stays small enough to inline.
    size_t search(std::string_view pattern, size_t from) const;

    static constexpr unsigned pairBit(char first, char second) {
        return (static_cast<unsigned char>(first) * 33u + static_cast<unsigned char>(second)) & 255u;
    }

    std::string_view text_;
    size_t openCount_ = 0;  // above kMaxOpens: too many to note
    size_t opens_[kMaxOpens] = {};
    uint64_t pairs_[4] = {};  // pairBit() of the two bytes after every "<" that has two
};

// An integer in the XML beyond the 64-bit range: "Number out of range in <Name>", and once the
// reading loop has added where it stands, "... at line N" (lines counted from 1).
class NumberOutOfRange : public std::out_of_range {
public:
    explicit NumberOutOfRange(const std::string& element, size_t lineNumber = 0);
    const std::string& element() const { return element_; }

private:
    std::string element_;
};

// The checks on a TagLine below rule out a missing start marker inline, then run these; they log
// under the names of those checks.
namespace detail {
qvUtf8String getStringBetweenOnTagLine(const TagLine& line, std::string_view start, std::string_view end);
std::string_view getViewBetweenOnTagLine(const TagLine& line, std::string_view start, std::string_view end);
bool checkTagStringOnTagLine(const TagLine& line, std::string_view start, std::string_view end, std::string& out);
bool checkTagInt64OnTagLine(const TagLine& line, std::string_view start, std::string_view end, int64_t& out,
                            bool throwOnError);
bool checkTagUInt64OnTagLine(const TagLine& line, std::string_view start, std::string_view end, uint64_t& out);
bool checkTagBoolOnTagLine(const TagLine& line, std::string_view start, std::string_view end, bool& out);
}  // namespace detail

// Text between the first `start` and the first `end` after it; empty when either is missing.
qvUtf8String getStringBetween(std::string_view line, std::string_view start, std::string_view end);
inline qvUtf8String getStringBetween(const TagLine& line, std::string_view start, std::string_view end) {
    return line.mayHold(start) ? detail::getStringBetweenOnTagLine(line, start, end) : qvUtf8String();
}

// getStringBetween as a view into line, for a value that is only looked up (an identifier).
std::string_view getViewBetween(std::string_view line, std::string_view start, std::string_view end);
inline std::string_view getViewBetween(const TagLine& line, std::string_view start, std::string_view end) {
    return line.mayHold(start) ? detail::getViewBetweenOnTagLine(line, start, end) : std::string_view();
}

// True and `out` set when the text between the markers is not empty; else false, `out` unchanged.
bool checkTagString(std::string_view line, std::string_view start, std::string_view end, std::string& out);
inline bool checkTagString(const TagLine& line, std::string_view start, std::string_view end, std::string& out) {
    return line.mayHold(start) && detail::checkTagStringOnTagLine(line, start, end, out);
}

// Empty value: false. An integer, or a whole number written with a dot ("3.0"): true and `out` set.
// A fraction, an unparsable number or a non-number is logged (ERR when throwOnError, else WARN) and
// thrown as std::runtime_error when throwOnError; otherwise the result is true with `out` unchanged.
// An integer beyond the 64-bit range raises NumberOutOfRange whatever throwOnError says.
bool checkTagInt64(std::string_view line, std::string_view start, std::string_view end, int64_t& out,
                   bool throwOnError = true);
inline bool checkTagInt64(const TagLine& line, std::string_view start, std::string_view end, int64_t& out,
                          bool throwOnError = true) {
    return line.mayHold(start) && detail::checkTagInt64OnTagLine(line, start, end, out, throwOnError);
}

// As checkTagInt64 with throwOnError, for unsigned values; a leading "-" on an integer wraps modulo 2^64.
bool checkTagUInt64(std::string_view line, std::string_view start, std::string_view end, uint64_t& out);
inline bool checkTagUInt64(const TagLine& line, std::string_view start, std::string_view end, uint64_t& out) {
    return line.mayHold(start) && detail::checkTagUInt64OnTagLine(line, start, end, out);
}

// Empty value: false. "true" / "false": true and `out` set. Anything else is logged and thrown.
bool checkTagBool(std::string_view line, std::string_view start, std::string_view end, bool& out);
inline bool checkTagBool(const TagLine& line, std::string_view start, std::string_view end, bool& out) {
    return line.mayHold(start) && detail::checkTagBoolOnTagLine(line, start, end, out);
}

// Replaces every occurrence of `from` by `to`, left to right, never searching inserted text again.
// Logs the replacement at INFO. An empty `from` replaces nothing. True when something was replaced.
bool ReplaceAll(std::string& subject, std::string_view from, std::string_view to);

// "&amp;", then "&gt;", then "&lt;" back to their characters (so "&amp;lt;" ends as "<").
void unescapeXMLEntities(std::string& text);

// Normalises a media path read from the XML, in place: an integer text becomes empty; "\" becomes
// "/", entities are unescaped, "/./" collapses, ".." segments drop their parent, the long-path
// prefix goes ("\\?\C:\x" -> "C:/x", "\\?\UNC\srv\share" -> "//srv/share").
void processMediaPath(std::string& path);

// Prepares a path for writing into the XML, in place: separators turned one way, then "&", ">" and
// "<" escaped.
void prepareMediaPathForXML(std::string& path, bool toBackslashes);

// Times (first ","-field, in ticks) of the ";"-separated keyframes; fields that do not convert
// completely, or are not finite, are skipped.
std::vector<double> getKeyframesTimes(std::string_view keyframes);
