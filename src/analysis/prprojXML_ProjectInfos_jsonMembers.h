#pragma once
// The shapes of members that the result writers share, written to a stream. Texts end at their
// first NUL, as the documents built by JsonDocument end them.

#include "core/JsonDocument.h"

namespace resultMembers {

// Any list of std::string or qvUtf8String as one array member.
template <class Texts>
void writeStringArray(JsonStreamWriter& out, const char* key, const Texts& texts) {
    out.key(key);
    out.startArray();
    for (const auto& text : texts)
        out.string(text.c_str());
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
