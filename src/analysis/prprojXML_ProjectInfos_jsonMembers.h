#pragma once
// The shapes of members that the result writers share, written to a stream. Texts end at their
// first NUL, as the documents built by JsonDocument end them.

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/JsonDocument.h"
#include "core/qvUtf8String.h"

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

// An array of identifiers in first-met order, each once (equal bytes are the same identifier).
// It refers to the texts it is given, which are the records' own and outlive it: most lists
// are short and written once, so nothing is copied, and a list is searched in place until it
// grows past kSearchedInPlace.
class IdList {
public:
    static constexpr size_t kSearchedInPlace = 16;

    void add(const qvUtf8String& id) {
        const std::string_view text(id);
        if (m_seen.empty()) {
            for (size_t i = 0; i < m_inPlaceCount; ++i)
                if (std::string_view(*m_inPlace[i]) == text) return;
            if (m_inPlaceCount < kSearchedInPlace) {
                m_inPlace[m_inPlaceCount++] = &id;
                return;
            }
            // One more than the short list holds: the list and its index take over.
            m_ids.assign(m_inPlace.begin(), m_inPlace.end());
            m_ids.push_back(&id);
            for (const qvUtf8String* held : m_ids)
                m_seen.insert(std::string_view(*held));
            return;
        }
        if (m_seen.insert(text).second) m_ids.push_back(&id);
    }
    bool empty() const { return m_inPlaceCount == 0; }
    void writeTo(JsonStreamWriter& out, JsonName key) const {
        if (empty()) return;
        out.memberArray(key);
        if (m_ids.empty()) {
            for (size_t i = 0; i < m_inPlaceCount; ++i)
                out.string(m_inPlace[i]->c_str());
        } else {
            for (const qvUtf8String* id : m_ids)
                out.string(id->c_str());
        }
        out.endArray();
    }

private:
    // The first ids in place, with no block of their own; past kSearchedInPlace, every id in
    // m_ids and its index m_seen.
    std::array<const qvUtf8String*, kSearchedInPlace> m_inPlace;
    size_t m_inPlaceCount = 0;
    std::vector<const qvUtf8String*> m_ids;
    std::unordered_set<std::string_view> m_seen;
};

// Every record member has the shape {"PrProjXMLInfos": {...}}: opens it up to the record's
// members. The key ends at its first NUL.
inline void startRecordMember(JsonStreamWriter& out, std::string_view key) {
    out.objectMember(key);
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
