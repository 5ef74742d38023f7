#pragma once
// The shapes of members that the result writers share, written to a stream. Texts end at their
// first NUL, as the documents built by JsonDocument end them.

#include <string>
#include <string_view>

#include "core/JsonDocument.h"

namespace resultMembers {

inline const char* textOf(const char* text) { return text; }
inline const char* textOf(const std::string& text) { return text.c_str(); }

// Any list of std::string, qvUtf8String or const char* as one array member.
template <class Texts>
void writeStringArray(JsonStreamWriter& out, JsonName key, const Texts& texts) {
    out.memberArray(key);
    for (const auto& text : texts)
        out.string(textOf(text));
    out.endArray();
}

// Every record member has the shape {"PrProjXMLInfos": {...}}: opens it up to the record's
// members. The key ends at its first NUL.
inline void startRecordMember(JsonStreamWriter& out, std::string_view key) {
    out.key(key);
    out.startObject();
    out.memberObject("PrProjXMLInfos");
}

inline void endRecordMember(JsonStreamWriter& out) {
    out.endObject();
    out.endObject();
}

// A flag is written only when it holds.
inline void addFlag(JsonStreamWriter& out, JsonName key, bool isSet) {
    if (isSet) out.memberBoolean(key, true);
}

}  // namespace resultMembers
