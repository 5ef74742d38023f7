#pragma once
// The shapes of members that the result writers share, written to a stream. Texts end at their
// first NUL, as the documents built by JsonDocument end them.

#include <string>

#include "core/JsonDocument.h"

namespace resultMembers {

inline const char* textOf(const char* text) { return text; }
inline const char* textOf(const std::string& text) { return text.c_str(); }

// Any list of std::string, qvUtf8String or const char* as one array member.
template <class Texts>
void writeStringArray(JsonStreamWriter& out, const char* key, const Texts& texts) {
    out.key(key);
    out.startArray();
    for (const auto& text : texts)
        out.string(textOf(text));
    out.endArray();
}

// Every record member has the shape {"PrProjXMLInfos": {...}}: opens it up to the record's
// members.
inline void startRecordMember(JsonStreamWriter& out, const char* key) {
    out.key(key);
    out.startObject();
    out.key("PrProjXMLInfos");
    out.startObject();
}

inline void endRecordMember(JsonStreamWriter& out) {
    out.endObject();
    out.endObject();
}

// A flag is written only when it holds.
inline void addFlag(JsonStreamWriter& out, const char* key, bool isSet) {
    if (isSet) {
        out.key(key);
        out.boolean(true);
    }
}

}  // namespace resultMembers
