#pragma once
// Shared pieces of the family readers: the reader function type, the factory table row,
// reference setters and the locale-independent number conversions the readers need.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// A family reader: the TagCallback signature with the line taken read-only.
using FamilyTagReader = void (*)(std::shared_ptr<ProjectInfosXML> infos, int kind, const qvUtf8String& line,
                                 const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);

// One row of a family factory table.
struct FamilyTagRow {
    const char* beginPattern;
    const char* endPattern;
    const char* idPrefix;
    int kind;
    FamilyTagReader reader;
};

inline constexpr const char* kObjectIDPrefix = "ObjectID=\"";
inline constexpr const char* kObjectUIDPrefix = "ObjectUID=\"";
inline constexpr const char* kIDSuffix = "\" ";
inline constexpr std::string_view kRefEnd = "\"/>";

// The processor of rows[index]; any index outside the table throws
// std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed makeFamilyTagProcessed(const std::shared_ptr<ProjectInfosXML>& infos, int index,
                                    const FamilyTagRow* rows, int rowCount);

inline bool lineHas(std::string_view line, std::string_view pattern) {
    return line.find(pattern) != std::string_view::npos;
}

// Sets a single reference when a record was found or created (an empty identifier gives none).
template <typename T>
void setRef(std::weak_ptr<T>& field, const std::shared_ptr<T>& record) {
    if (record)
        field = record;
}

template <typename T>
void appendRef(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& record) {
    if (record)
        list.emplace_back(record);
}

// Splits at every `delimiter`, empty pieces kept; an empty text gives no piece.
std::vector<std::string_view> splitPieces(std::string_view text, char delimiter);

// The leading number of `text` read as the C library's strtod reads it in the "C" locale
// (leading blanks, optional sign, decimal digits with optional fraction and exponent, or
// inf / nan). Returns the value and sets `consumed` to the characters used (0: no number).
// A value too large for a double gives an infinity, one too small gives 0.
double parseLeadingDouble(std::string_view text, size_t& consumed);

// A decimal piece read whole (leading blanks allowed, nothing after the number) and truncated
// toward zero to an int32; empty when it is not a number, not finite or outside int32.
std::optional<int32_t> parseWholeDoubleToInt32(std::string_view text);

// The semantics of std::stoi in base 10: leading blanks, optional sign, digits, anything after
// ignored. Empty when there are no digits or the value lies outside int32.
std::optional<int32_t> parseIndexLikeStoi(std::string_view text);
