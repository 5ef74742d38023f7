#pragma once
// Shared pieces of the family readers: the reader function type, the factory table row,
// reference setters and the locale-independent number conversions the readers need.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "prproj/prprojXML_Tools.h"

// A family reader: it only reads its lines, each with the places of its "<" noted.
using FamilyTagReader = TagLineReader;

// One row of a family factory table. A reader that keeps many values at hand saves and restores
// its registers on every call, while most inner lines hold none of its markers: with
// innerLineMarkers, every marker it looks for after the opening line, it is called only on the
// lines that may hold one (see TagProcessed).
struct FamilyTagRow {
    const char* beginPattern;
    const char* endPattern;
    const char* idPrefix;
    int kind;
    FamilyTagReader reader;
    const TagLine::MarkerSet* innerLineMarkers = nullptr;
};

inline constexpr const char* kObjectIDPrefix = "ObjectID=\"";
inline constexpr const char* kObjectUIDPrefix = "ObjectUID=\"";
inline constexpr const char* kIDSuffix = "\" ";
inline constexpr std::string_view kRefEnd = "\"/>";

// The processor of rows[index]; any index outside the table throws
// std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed makeFamilyTagProcessed(const std::shared_ptr<ProjectInfosXML>& infos, int index, const FamilyTagRow* rows,
                                    int rowCount);

// Appends the processors of every row of a family table, in table order.
void addAllFamilyTagProcessed(const std::shared_ptr<ProjectInfosXML>& infos, const FamilyTagRow* rows, int rowCount,
                              std::vector<TagProcessed>& processors);

inline bool lineHas(std::string_view line, std::string_view pattern) {
    return findInLine(line, pattern) != std::string_view::npos;
}

inline bool lineHas(const TagLine& line, std::string_view pattern) {
    return line.find(pattern) != std::string_view::npos;
}

// A record of the model being read, handed to a family reader for one line: the model's map
// owns it for the whole read, so the reader reaches it without taking a share of it. shared()
// gives a share, for a reference that another record keeps.
template <typename T>
class RecordRef {
public:
    RecordRef() = default;
    explicit RecordRef(std::shared_ptr<TagXMLInfos>* slot) : slot_(slot) {}

    explicit operator bool() const { return slot_ != nullptr; }
    T* get() const { return slot_ != nullptr ? static_cast<T*>(slot_->get()) : nullptr; }
    T* operator->() const { return static_cast<T*>(slot_->get()); }
    T& operator*() const { return *operator->(); }
    std::shared_ptr<T> shared() const {
        return slot_ != nullptr ? std::static_pointer_cast<T>(*slot_) : std::shared_ptr<T>();
    }

private:
    std::shared_ptr<TagXMLInfos>* slot_ = nullptr;  // the record's slot in its map entry
};

// Fills an empty record slot with a record of the class (`filled` false). Out of line: most
// lines meet a record made already.
template <typename T>
[[gnu::noinline]] void makeRecordIn(TagXMLInfosMap::value_type& entry) {
    recordOf<T>(entry);
}

// The record slot of an entry, filled with a record of the class (`filled` false) when empty.
template <typename T>
std::shared_ptr<TagXMLInfos>* recordSlotOf(TagXMLInfosMap::value_type& entry) {
    if (!entry.second) [[unlikely]]
        makeRecordIn<T>(entry);
    return &entry.second;
}

// What one reading site remembers of the entry it found last (see rememberedRecord).
struct RememberedEntry {
    std::weak_ptr<ProjectInfosXML> model;
    const TagXMLInfosMap* map = nullptr;
    // The key of entry, read only while the model is known to be the one that still holds it.
    std::string_view id;
    TagXMLInfosMap::iterator entry;
    // The entries this site met away from the last one, by their key: a site that jumps
    // about (a clip's source, a subclip's master clip) meets the same few again and again,
    // and a search of a large map costs a cache miss per level.
    std::unordered_map<std::string_view, TagXMLInfosMap::iterator> jumps;

    // Whether id names the entry found last, in map of that model.
    bool holds(const std::shared_ptr<ProjectInfosXML>& infos, const TagXMLInfosMap& inMap,
               std::string_view wanted) const {
        return map == &inMap && !model.owner_before(infos) && !infos.owner_before(model) &&
               byteorder::equal(id, wanted);
    }
    // The entry of id in map (made when missing), found from what is remembered, and remembered.
    TagXMLInfosMap::iterator find(const std::shared_ptr<ProjectInfosXML>& infos, TagXMLInfosMap& inMap,
                                  std::string_view wanted);
};

// Get-or-create on `map` for a reader that meets the same identifier line after line, or the
// next one in order: the entry found last (per record class, reading site and thread) is taken
// again without searching the map, and the next identifier's entry is looked for first right
// after the last one's (a project's elements come in ascending identifier order). The entry is
// remembered with the model it belongs to, weakly: the model's control block stays reserved
// while remembered, so another model never matches, and entries are never removed from a map
// while its model lives. `Site` keeps the memories of different readers of one class apart.
template <typename T, typename Site>
[[gnu::always_inline]] inline RecordRef<T> rememberedRecord(const std::shared_ptr<ProjectInfosXML>& infos,
                                                            TagXMLInfosMap& map, std::string_view id) {
    thread_local RememberedEntry last;
    if (id.empty()) return RecordRef<T>();
    if (last.holds(infos, map, id)) [[likely]]
        return RecordRef<T>(recordSlotOf<T>(*last.entry));
    return RecordRef<T>(recordSlotOf<T>(*last.find(infos, map, id)));
}

// The record of the element a family reader is reading: the reader hands the same identifier
// for every line of an element.
template <typename T>
[[gnu::always_inline]] inline RecordRef<T> elementRecord(const std::shared_ptr<ProjectInfosXML>& infos,
                                                         TagXMLInfosMap& map, const qvUtf8String& id) {
    return rememberedRecord<T, T>(infos, map, id);
}

// The record a family reader fills from the inner lines of its element. The opening line only
// marks the record as filled, so for it (and for a record that cannot be had) this gives none.
template <typename T>
[[gnu::always_inline]] inline RecordRef<T> innerLineRecord(const std::shared_ptr<ProjectInfosXML>& infos,
                                                           TagXMLInfosMap& map, const qvUtf8String& id, bool isBegin) {
    RecordRef<T> record = elementRecord<T>(infos, map, id);
    if (record && isBegin) {
        record->filled = true;
        return RecordRef<T>();
    }
    return record;
}

// Sets a single reference when a record was found or created (an empty identifier gives none).
template <typename T>
void setRef(std::weak_ptr<T>& field, const std::shared_ptr<T>& record) {
    if (record) field = record;
}

template <typename T>
void setRef(std::weak_ptr<T>& field, const RecordRef<T>& record) {
    if (record) field = record.shared();
}

template <typename T>
void appendRef(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& record) {
    if (record) list.emplace_back(record);
}

template <typename T>
void appendRef(std::vector<std::weak_ptr<T>>& list, const RecordRef<T>& record) {
    if (record) list.emplace_back(record.shared());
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
