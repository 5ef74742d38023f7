#pragma once
// Reading the panel's JSON files for the support archive. Files come from outside the
// program: the parse walks iteratively and refuses nesting deeper than kMaxJsonNesting.

#include <cstddef>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "core/QvResult.h"

inline constexpr unsigned kMaxJsonNesting = 512;

// Parses the text (a UTF-8 byte-order mark at its start is skipped) into document. Fails
// InvalidData when it is not valid JSON or nests deeper than the limit (document is then null).
QvResult parseJsonText(std::string_view text, rapidjson::Document& document);

// Reads the whole regular file, never through a link, and parses it. Fails as readWholeFile
// does (NotFound, NotRegular, TooLarge, IO, ...) or InvalidData; document is then null.
QvResult readJsonFile(const std::string& path, rapidjson::Document& document);
