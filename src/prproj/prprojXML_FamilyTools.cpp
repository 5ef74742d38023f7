/*
 * Builds tag processors from a family factory table, splits texts at a delimiter, and reads
 * numbers without the process locale: parseLeadingDouble reproduces strtod on top of
 * std::from_chars, parseWholeDoubleToInt32 builds on it, and parseIndexLikeStoi reads digits
 * itself. RememberedEntry::find is the slow path of rememberedRecord. It starts over when the
 * model or map changed; otherwise it tries, in order, a search from near the last entry, the cache
 * of entries this site jumped to before, and a full lower_bound search of the map.
 */
#include "prproj/prprojXML_FamilyTools.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

TagProcessed makeFamilyTagProcessed(const std::shared_ptr<ProjectInfosXML>& infos, int index, const FamilyTagRow* rows,
                                    int rowCount) {
    // The bounds are checked here because rows is a bare pointer with a separate count.
    if (index < 0 || index >= rowCount) throw std::runtime_error("Getting XML Infos - ID unknown");
    const FamilyTagRow& row = rows[index];
    // Each row takes its patterns, kind, reader and inner-line markers as they are; only the ID
    // suffix is shared by all rows.
    return TagProcessed(infos, row.kind, row.beginPattern, row.endPattern, row.idPrefix, kIDSuffix, row.reader,
                        row.innerLineMarkers);
}

void addAllFamilyTagProcessed(const std::shared_ptr<ProjectInfosXML>& infos, const FamilyTagRow* rows, int rowCount,
                              std::vector<TagProcessed>& processors) {
    // Indices run from 0 to rowCount - 1, so the range check in makeFamilyTagProcessed never
    // throws on this path.
    for (int index = 0; index < rowCount; ++index)
        processors.push_back(makeFamilyTagProcessed(infos, index, rows, rowCount));
}

std::vector<std::string_view> splitPieces(std::string_view text, char delimiter) {
    std::vector<std::string_view> pieces;
    // An empty text gives no pieces rather than one empty piece; ",a," gives "", "a" and "".
    if (text.empty()) return pieces;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(delimiter, start);
        if (pos == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, pos - start));
        // A delimiter at the very end leaves start at text.size(); the next find fails and
        // substr(start) adds the empty last piece.
        start = pos + 1;
    }
}

namespace {

// These are the six characters isspace accepts in the "C" locale, tested directly so the process
// locale cannot change the result.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// For a decimal number that does not fit a double: true when it is too large (rather than
// too small). `number` is the matched text without sign.
bool decimalOverflows(std::string_view number) {
    long long exponent = 0;
    size_t i = 0;
    bool seenNonZero = false;
    long long magnitude = 0;  // decimal position of the first non-zero digit
    long long intDigits = 0;
    while (i < number.size() && isDigit(number[i])) {
        if (number[i] != '0' && !seenNonZero) seenNonZero = true;
        if (seenNonZero) ++intDigits;
        ++i;
    }
    if (seenNonZero) {
        magnitude = intDigits;
    } else if (i < number.size() && number[i] == '.') {
        ++i;
        long long zeros = 0;
        while (i < number.size() && number[i] == '0') {
            ++zeros;
            ++i;
        }
        magnitude = -zeros;
    }
    // Fraction digits do not change the magnitude once it is known, so they are skipped up to the
    // exponent marker.
    while (i < number.size() && number[i] != 'e' && number[i] != 'E')
        ++i;
    if (i < number.size()) {
        ++i;
        bool negative = false;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
        // Digit reading stops once the exponent reaches 100000. That keeps long long from
        // overflowing on long digit runs, and any exponent that large is far beyond the double
        // range either way.
        while (i < number.size() && isDigit(number[i]) && exponent < 100000)
            exponent = exponent * 10 + (number[i++] - '0');
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

}  // namespace

double parseLeadingDouble(std::string_view text, size_t& consumed) {
    consumed = 0;
    size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    bool negative = false;
    // The sign is taken here and applied at the end, so a leading "-" or "+" is read the same way
    // for numbers, inf and nan.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // from_chars takes no sign of its own here, so "+-1" and "--1" stay unreadable as in strtod.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0.0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    double value = 0.0;
    // An "e" without digits is not part of the number: "1e" reads only "1" and consumes 1.
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // When nothing matches, consumed stays 0 and the result is 0, as strtod gives for "abc" or "".
    if (ptr == first) return 0.0;
    // On result_out_of_range from_chars leaves value unchanged, so it is set here: infinity for
    // "1e400" and 0 for "1e-400". In both cases the whole matched text is consumed.
    if (ec == std::errc::result_out_of_range) {
        value = decimalOverflows(std::string_view(first, static_cast<size_t>(ptr - first)))
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
    }
    // consumed counts from the start of the text, so blanks and sign are included: "  -2x" gives
    // 4.
    consumed = static_cast<size_t>(ptr - text.data());
    return negative ? -value : value;
}

std::optional<int32_t> parseWholeDoubleToInt32(std::string_view text) {
    size_t consumed = 0;
    double value = parseLeadingDouble(text, consumed);
    // A trailing character such as the blank in "1 " leaves consumed short of the size and is
    // rejected; inf and nan are rejected as not finite.
    if (consumed == 0 || consumed != text.size() || !std::isfinite(value)) return std::nullopt;
    // Truncation is toward zero, so "-1.9" gives -1.
    double truncated = std::trunc(value);
    // The range is checked after truncation: "2147483647.5" truncates to the int32 maximum and is
    // accepted, while "2147483648" is rejected.
    if (truncated < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        truncated > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return static_cast<int32_t>(truncated);
}

std::optional<int32_t> parseIndexLikeStoi(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // A digit must follow the sign directly: "-" and " x1" give nothing.
    if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping just above INT32_MAX + 1 keeps int64 from overflowing on long digit runs and
        // still lets "-2147483648" reach the final check.
        if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // After the sign is applied, +2147483648 is rejected here, while -2147483648 fits.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

TagXMLInfosMap::iterator RememberedEntry::find(const std::shared_ptr<ProjectInfosXML>& infos, TagXMLInfosMap& inMap,
                                               std::string_view wanted) {
    // The model matches when neither owner orders before the other, meaning both use the same
    // control block. A weak pointer keeps its block reserved, so a new model at a reused address
    // does not match.
    const bool sameMap = map == &inMap && !model.owner_before(infos) && !infos.owner_before(model);
    TagXMLInfosMap::iterator found;
    if (!sameMap) {
        model = infos;
        map = &inMap;
        // Cached iterators point into the previous map, so they are dropped before anything is
        // cached for this one.
        jumps.clear();
        // The lower_bound position for wanted goes to entryAt, which returns the entry under that
        // key.
        found = entryAt(inMap, inMap.lower_bound(wanted), wanted);
    } else if (lowerBoundFromNear(inMap, entry, wanted, found)) {
        found = entryAt(inMap, found, wanted);
    } else if (const auto known = jumps.find(wanted); known != jumps.end()) {
        found = known->second;
    } else {
        found = entryAt(inMap, inMap.lower_bound(wanted), wanted);
        // The cache is keyed by the map's own key string, which lives as long as the entry, and
        // entries are not removed while the model lives.
        jumps.emplace(found->first, found);
    }
    // id views the map's key rather than the caller's text, so holds compares against storage that
    // stays valid.
    id = found->first;
    entry = found;
    return found;
}
