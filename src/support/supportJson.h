#pragma once
// Reading the panel's JSON files for the support archive. Files come from outside the
// program: the parse walks iteratively and refuses nesting deeper than kMaxJsonNesting.

#include <cstddef>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

inline constexpr unsigned kMaxJsonNesting = 512;

// Parses the text (a UTF-8 byte-order mark at its start is skipped) into document; false
// when it is not valid JSON or nests deeper than the limit (document is then null).
bool parseJsonText(std::string_view text, rapidjson::Document& document);

// Reads the whole regular file and parses it; false when it cannot be read or parsed.
bool readJsonFile(const std::string& path, rapidjson::Document& document);
