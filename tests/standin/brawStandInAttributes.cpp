// Clip processing attributes, tone curves and variants of the stand-in library.
//
// Clip-file keys: clip.<fourcc> = value, clip.<fourcc>.list = a|b|c, clip.<fourcc>.range = min..max,
// clip.<fourcc>.readonly = 1, clip.<fourcc>.vt = <variant type number> (the value is handed out
// with that type tag); tonecurve.<gamma>.<generation> = contrast,saturation,midpoint,highlights,
// shadows,black,white,videoBlackLevel. An attribute without a value fails GetClipAttribute.
// Frame processing attributes: the same keys under frame.<fourcc>; values set on a copy stay
// with that copy.

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>
#include <cstring>
#include <vector>

#include "brawStandIn.h"
#include "brawStandInClip.h"

namespace standin {
namespace {

// One built-in attribute: its variant tag, its default value text (null makes a get fail unless
// the clip sets a value), its choices as "a|b|c" and its bounds as "min..max".
struct AttributeDefault {
    const char* code;
    VARTYPE type;
    const char* value;  // null: none
    const char* list;
    const char* range;
};

// Values that pass every check of the clip-level read-out.
constexpr AttributeDefault kDefaults[] = {
    {"csgn", VT_UI2, "5", "4|5", nullptr},
    {"gamt", VT_BSTR, "Blackmagic Design", "Blackmagic Design|Rec.709|Rec.2020", nullptr},
    {"gace", VT_UI2, "0", nullptr, "0..1"},
    {"gama", VT_BSTR, "Blackmagic Design Film",
     "Blackmagic Design Film|Blackmagic Design Video|Blackmagic Design Extended Video|Blackmagic Design Custom",
     nullptr},
    {"hlry", VT_UI2, "1", nullptr, "0..1"},
    {"tcon", VT_R4, "1", nullptr, "0.002..1.998"},
    {"tsat", VT_R4, "1", nullptr, "0..4"},
    {"tmid", VT_R4, "0.41", nullptr, "0..1"},
    {"thih", VT_R4, "1", nullptr, "0..1.998"},
    {"tsha", VT_R4, "1", nullptr, "0.002..2"},
    {"twit", VT_R4, "1", nullptr, "0..2"},
    {"tblk", VT_R4, "0", nullptr, "-1..1"},
    {"tvbl", VT_UI2, "0", nullptr, "0..1"},
    {"lutm", VT_BSTR, "Disabled", nullptr, nullptr},
    {"emln", VT_BSTR, nullptr, nullptr, nullptr},
    {"scln", VT_BSTR, nullptr, nullptr, nullptr},
};

// Always returns at least one part: text without the separator gives the text itself, and a
// trailing separator gives an empty last part. For example, "0..1" split on ".." gives {"0", "1"}
// and "a|b|" split on "|" gives {"a", "b", ""}.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + separator.size();
    }
}

// The numeric variant types and the payload member each one uses.
using NumericSlot =
    std::variant<std::uint8_t Variant::*, std::int16_t Variant::*, std::uint16_t Variant::*, std::int32_t Variant::*,
                 std::uint32_t Variant::*, float Variant::*, double Variant::*>;
// Tags not listed here, such as strings and safe arrays, have no numeric slot, and callers take
// their own branch for them.
const std::pair<VARTYPE, NumericSlot> kNumericSlots[] = {
    {VT_UI1, &Variant::bVal},    {VT_I2, &Variant::iVal},   {VT_UI2, &Variant::uiVal}, {VT_I4, &Variant::intVal},
    {VT_UI4, &Variant::uintVal}, {VT_R4, &Variant::fltVal}, {VT_R8, &Variant::dblVal},
};

// A linear search; null tells the caller that the tag has no numeric payload.
const NumericSlot* numericSlotOf(VARTYPE type) {
    for (const auto& [tag, slot] : kNumericSlots)
        if (tag == type) return &slot;
    return nullptr;
}

// A number of the payload's type from text: integers in C notation (0x allowed), cut to their width.
template <typename T>
T parsedAs(const std::string& text) {
    // Base 0 accepts 0x hex and leading-zero octal. Text that is not a number gives 0, and the
    // cast wraps out-of-range values: "300" as uint8_t gives 44, and "-1" as uint16_t gives 65535.
    if constexpr (std::is_same_v<T, float>)
        return std::strtof(text.c_str(), nullptr);
    else if constexpr (std::is_same_v<T, double>)
        return std::strtod(text.c_str(), nullptr);
    else if constexpr (std::is_signed_v<T>)
        return static_cast<T>(std::strtol(text.c_str(), nullptr, 0));
    else
        return static_cast<T>(std::strtoul(text.c_str(), nullptr, 0));
}

// Sets the tag first, then writes the payload member that matches it. Strings are duplicated with
// strdup so that VariantClear can free them. Any other tag is turned back to VT_EMPTY and its
// payload is left untouched.
void fill(Variant* variant, VARTYPE type, const std::string& text) {
    variant->vt = type;
    if (const NumericSlot* slot = numericSlotOf(type))
        std::visit(
            [&](auto member) {
                // The member pointer's type picks T, so "5" with VT_UI2 writes uiVal = 5.
                variant->*member = parsedAs<std::remove_reference_t<decltype(variant->*member)>>(text);
            },
            *slot);
    else if (type == VT_BSTR)
        variant->bstrVal = strdup(text.c_str());
    else
        variant->vt = VT_EMPTY;
}

// The values, ranges, lists and read-only flags of one attribute family, read from the clip's
// settings under a prefix ("clip." or "frame."), with built-in defaults; values set through the
// interface are kept beside them.
class AttributeTable {
public:
    // Keeps its own copy of the settings, so values stored by set change only this table. The
    // defaults array is not copied and must outlive the table; the static constexpr tables here
    // meet this.
    AttributeTable(const Settings& settings, std::string prefix, const AttributeDefault* defaults, std::size_t count)
        : m_settings(settings), m_prefix(std::move(prefix)), m_defaults(defaults), m_count(count) {}

    // A value comes first from <prefix><fourcc> in the settings, then from the default. With
    // neither, the call gives E_FAIL. For example, with no clip.tcon the default "1" is handed out
    // as VT_R4 1.0f, unless a .vt key changes the tag.
    HRESULT get(std::uint32_t attribute, Variant* value) const {
        if (!value) return E_POINTER;
        const std::string code = fourCCText(attribute);
        const AttributeDefault* fallback = defaultOf(code);
        // "\x01" marks "no value"; a setting whose text is exactly that character fails the same
        // way.
        const std::string text = setting(code, "", fallback && fallback->value ? fallback->value : "\x01");
        if (text == "\x01") return E_FAIL;
        fill(value, valueType(code, fallback), text);
        return S_OK;
    }
    // Accepts only numeric values of an attribute that has a default or an explicit
    // <prefix><fourcc> key. The value must not be read-only, must carry the declared tag and must
    // lie within the inclusive range. It is stored as text, so a later get parses it back. For
    // example, wbtn = 200 against -150..150 gives E_INVALIDARG, while 100 is stored as "100".
    HRESULT set(std::uint32_t attribute, const Variant* value) {
        if (!value) return E_POINTER;
        const std::string code = fourCCText(attribute);
        const AttributeDefault* fallback = defaultOf(code);
        // Only the bare value key counts: an attribute known only through its .range or .list keys
        // is still rejected.
        if (!fallback && m_settings.find(m_prefix + code) == m_settings.end()) return E_INVALIDARG;
        if (readOnly(code)) return E_FAIL;
        // Compared with the declared tag (VT_R4 when there is no default), not with a .vt
        // override.
        if (value->vt != type(fallback)) return E_INVALIDARG;
        const NumericSlot* slot = numericSlotOf(value->vt);
        if (!slot) return E_INVALIDARG;
        const double number = std::visit([&](auto member) { return static_cast<double>(value->*member); }, *slot);
        const std::vector<std::string> bounds =
            split(setting(code, ".range", fallback && fallback->range ? fallback->range : ""), "..");
        // A range that does not split into exactly two parts is not enforced.
        if (bounds.size() == 2 &&
            (number < std::strtod(bounds[0].c_str(), nullptr) || number > std::strtod(bounds[1].c_str(), nullptr)))
            return E_INVALIDARG;
        // Nine significant digits are enough for a float to come back unchanged when get parses
        // the text.
        char text[64];
        std::snprintf(text, sizeof text, "%.9g", number);
        m_settings[m_prefix + code] = text;
        return S_OK;
    }
    // Either bound pointer may be null and is then skipped. The bounds get the declared tag, so
    // "0.002..1.998" for VT_R4 yields 0.002f and 1.998f. A missing or malformed range gives
    // E_FAIL, and the read-only flag is reported only on success.
    HRESULT range(std::uint32_t attribute, Variant* minimum, Variant* maximum, bool* readOnlyOut) const {
        const std::string code = fourCCText(attribute);
        const AttributeDefault* fallback = defaultOf(code);
        const std::string text = setting(code, ".range", fallback && fallback->range ? fallback->range : "");
        if (text.empty()) return E_FAIL;
        const std::vector<std::string> bounds = split(text, "..");
        if (bounds.size() != 2) return E_FAIL;
        if (minimum) fill(minimum, type(fallback), bounds[0]);
        if (maximum) fill(maximum, type(fallback), bounds[1]);
        if (readOnlyOut) *readOnlyOut = readOnly(code);
        return S_OK;
    }
    // Works in two calls: with null values it reports the number of items; otherwise it fills
    // min(*count, items) entries and writes back how many it filled. An attribute without a list
    // gives E_FAIL before count is checked. For example, csgn "4|5" with *count = 1 fills
    // values[0] as VT_UI2 4 and leaves *count = 1. String items are strdup'd, so each needs a
    // VariantClear.
    HRESULT list(std::uint32_t attribute, Variant* values, std::uint32_t* count, bool* readOnlyOut) const {
        const std::string code = fourCCText(attribute);
        const AttributeDefault* fallback = defaultOf(code);
        const std::string text = setting(code, ".list", fallback && fallback->list ? fallback->list : "");
        if (text.empty()) return E_FAIL;
        const std::vector<std::string> items = split(text, "|");
        if (!count) return E_POINTER;
        if (readOnlyOut) *readOnlyOut = readOnly(code);
        if (!values) {
            *count = static_cast<std::uint32_t>(items.size());
            return S_OK;
        }
        const std::size_t filled = std::min<std::size_t>(*count, items.size());
        for (std::size_t i = 0; i < filled; ++i)
            fill(&values[i], type(fallback), items[i]);
        *count = static_cast<std::uint32_t>(filled);
        return S_OK;
    }
    // The ISO list of "fiso", as numbers.
    HRESULT isoList(std::uint32_t* values, std::uint32_t* count, bool* readOnlyOut) const {
        const AttributeDefault* fallback = defaultOf("fiso");
        const std::string text = setting("fiso", ".list", fallback && fallback->list ? fallback->list : "");
        if (text.empty()) return E_NOTIMPL;
        if (!count) return E_POINTER;
        const std::vector<std::string> items = split(text, "|");
        if (readOnlyOut) *readOnlyOut = readOnly("fiso");
        if (!values) {
            *count = static_cast<std::uint32_t>(items.size());
            return S_OK;
        }
        const std::size_t filled = std::min<std::size_t>(*count, items.size());
        for (std::size_t i = 0; i < filled; ++i)
            values[i] = static_cast<std::uint32_t>(std::strtoul(items[i].c_str(), nullptr, 10));
        *count = static_cast<std::uint32_t>(filled);
        return S_OK;
    }

private:
    // Compares the attribute's four-character text with each default's code in turn.
    const AttributeDefault* defaultOf(const std::string& code) const {
        for (std::size_t i = 0; i < m_count; ++i)
            if (code == m_defaults[i].code) return &m_defaults[i];
        return nullptr;
    }
    std::string setting(const std::string& code, const char* suffix, const std::string& fallback) const {
        return settingOr(m_settings, m_prefix + code + suffix, fallback);
    }
    // Only the exact text "1" makes an attribute read-only.
    bool readOnly(const std::string& code) const { return setting(code, ".readonly", "0") == "1"; }
    // Attributes that exist only through settings are treated as VT_R4.
    static VARTYPE type(const AttributeDefault* fallback) { return fallback ? fallback->type : VT_R4; }
    // The tag of the current value, which a test may change.
    VARTYPE valueType(const std::string& code, const AttributeDefault* fallback) const {
        // The .vt number is cast directly to this library's tag, with no OLE mapping; only get
        // uses it, so a test can hand out a value under a tag the reader does not expect. A tag
        // that is neither numeric nor a string comes out as VT_EMPTY.
        return static_cast<VARTYPE>(numberSetting(m_settings, m_prefix + code + ".vt", type(fallback)));
    }

    // Changed by set, so values set on one object never reach the clip or other objects.
    Settings m_settings;
    std::string m_prefix;
    const AttributeDefault* m_defaults;
    std::size_t m_count;
};

// Read-only clip attributes: SetClipAttribute checks liveness and faults, then always answers
// E_NOTIMPL. Faults come from this clip's settings, so a clip file can fail one attribute with a
// key such as fail.ClipProcessingAttributes.GetClipAttribute@<fourcc>.
class ClipAttributes : public Com<IBlackmagicRawClipProcessingAttributes> {
public:
    explicit ClipAttributes(const Settings& clipSettings)
        : Com<IBlackmagicRawClipProcessingAttributes>("ClipProcessingAttributes"),
          m_table(clipSettings, "clip.", kDefaults, std::size(kDefaults)) {
        m_faults.load(clipSettings);
    }

    HRESULT GetClipAttribute(BlackmagicRawClipProcessingAttribute attribute, Variant* value) override {
        // The qualifier is the attribute's four-character text, so an injected failure can target
        // a single attribute.
        STANDIN_ENTER(&m_faults, "ClipProcessingAttributes", "GetClipAttribute", fourCCText(attribute));
        return m_table.get(attribute, value);
    }
    HRESULT SetClipAttribute(BlackmagicRawClipProcessingAttribute attribute, Variant*) override {
        STANDIN_ENTER(&m_faults, "ClipProcessingAttributes", "SetClipAttribute", fourCCText(attribute));
        return E_NOTIMPL;
    }
    HRESULT GetClipAttributeRange(BlackmagicRawClipProcessingAttribute attribute, Variant* minimum, Variant* maximum,
                                  bool* readOnly) override {
        STANDIN_ENTER(&m_faults, "ClipProcessingAttributes", "GetClipAttributeRange", fourCCText(attribute));
        return m_table.range(attribute, minimum, maximum, readOnly);
    }
    HRESULT GetClipAttributeList(BlackmagicRawClipProcessingAttribute attribute, Variant* values, std::uint32_t* count,
                                 bool* readOnly) override {
        STANDIN_ENTER(&m_faults, "ClipProcessingAttributes", "GetClipAttributeList", fourCCText(attribute));
        return m_table.list(attribute, values, count, readOnly);
    }
    // Clip-level ISO lists are not offered; the fault lookup still runs first.
    HRESULT GetISOList(std::uint32_t*, std::uint32_t*, bool*) override {
        STANDIN_ENTER(&m_faults, "ClipProcessingAttributes", "GetISOList", {});
        return E_NOTIMPL;
    }
    HRESULT GetPost3DLUT(IBlackmagicRawPost3DLUT**) override {
        STANDIN_ENTER(&m_faults, "ClipProcessingAttributes", "GetPost3DLUT", {});
        return E_NOTIMPL;
    }

private:
    AttributeTable m_table;
    // Each object loads its own table, so an "x<n>" limit is counted per object, starting from
    // zero.
    Faults m_faults;
};

// Frame-level values that pass every check of the frame-level read-out.
constexpr AttributeDefault kFrameDefaults[] = {
    {"fiso", VT_UI4, "800", "200|400|800|1600|3200|6400", nullptr},
    {"wbkv", VT_UI4, "5600", nullptr, "2000..50000"},
    {"wbtn", VT_I2, "0", nullptr, "-150..150"},
    {"expo", VT_R4, "0", nullptr, "-5..5"},
};

// Keys: frame.<fourcc> with .list, .range, .readonly and .vt, as for clips.
class FrameAttributes : public Com<IBlackmagicRawFrameProcessingAttributes> {
public:
    // Counted in stats while alive, so a test can see frame attribute objects that were never
    // released.
    explicit FrameAttributes(const Settings& clipSettings)
        : Com<IBlackmagicRawFrameProcessingAttributes>("FrameProcessingAttributes"),
          m_table(clipSettings, "frame.", kFrameDefaults, std::size(kFrameDefaults)) {
        ++stats().liveFrameAttributes;
        m_faults.load(clipSettings);
    }

    HRESULT GetFrameAttribute(BlackmagicRawFrameProcessingAttribute attribute, Variant* value) override {
        STANDIN_ENTER(&m_faults, "FrameProcessingAttributes", "GetFrameAttribute", fourCCText(attribute));
        // The lock keeps reads from overlapping set, which rewrites the table's map.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_table.get(attribute, value);
    }
    HRESULT SetFrameAttribute(BlackmagicRawFrameProcessingAttribute attribute, Variant* value) override {
        STANDIN_ENTER(&m_faults, "FrameProcessingAttributes", "SetFrameAttribute", fourCCText(attribute));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_table.set(attribute, value);
    }
    HRESULT GetFrameAttributeRange(BlackmagicRawFrameProcessingAttribute attribute, Variant* minimum, Variant* maximum,
                                   bool* readOnly) override {
        STANDIN_ENTER(&m_faults, "FrameProcessingAttributes", "GetFrameAttributeRange", fourCCText(attribute));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_table.range(attribute, minimum, maximum, readOnly);
    }
    HRESULT GetFrameAttributeList(BlackmagicRawFrameProcessingAttribute attribute, Variant* values,
                                  std::uint32_t* count, bool* readOnly) override {
        STANDIN_ENTER(&m_faults, "FrameProcessingAttributes", "GetFrameAttributeList", fourCCText(attribute));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_table.list(attribute, values, count, readOnly);
    }
    HRESULT GetISOList(std::uint32_t* values, std::uint32_t* count, bool* readOnly) override {
        STANDIN_ENTER(&m_faults, "FrameProcessingAttributes", "GetISOList", {});
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_table.isoList(values, count, readOnly);
    }

private:
    // Balances the increment in the constructor.
    void finalRelease() override { --stats().liveFrameAttributes; }
    // Lets free_released free this per-frame object at its last release.
    bool shortLived() const override { return true; }

    std::mutex m_mutex;
    AttributeTable m_table;
    Faults m_faults;
};

// Tone curves come from the library settings, read again on each call rather than from a clip.
// Only library faults apply, and the gamma name is the qualifier.
class ToneCurve : public Com<IBlackmagicRawToneCurve> {
public:
    ToneCurve() : Com<IBlackmagicRawToneCurve>("ToneCurve") {}
    HRESULT GetToneCurve(const char*, const char* gamma, std::uint16_t generation, float* contrast, float* saturation,
                         float* midpoint, float* highlights, float* shadows, float* blackLevel, float* whiteLevel,
                         std::uint16_t* videoBlackLevel) override {
        STANDIN_ENTER(nullptr, "ToneCurve", "GetToneCurve", gamma ? gamma : "");
        if (!gamma || !contrast || !saturation || !midpoint || !highlights || !shadows || !blackLevel || !whiteLevel ||
            !videoBlackLevel)
            return E_POINTER;
        // For example, gamma "Blackmagic Design Film" with generation 5 reads the key
        // "tonecurve.Blackmagic Design Film.5".
        const std::string key = "tonecurve." + std::string(gamma) + "." + std::to_string(generation);
        const std::vector<std::string> values = split(settingOr(librarySettings(), key, "1,1,0.41,1,1,0,1,0"), ",");
        // Exactly eight comma-separated fields are needed; a field that is not a number reads as
        // 0.
        if (values.size() != 8) return E_FAIL;
        // The targets are in the same order as the key's first seven fields; the eighth, the video
        // black level, is parsed as an integer.
        float* targets[] = {contrast, saturation, midpoint, highlights, shadows, blackLevel, whiteLevel};
        for (int i = 0; i < 7; ++i)
            *targets[i] = std::strtof(values[i].c_str(), nullptr);
        *videoBlackLevel = static_cast<std::uint16_t>(std::strtoul(values[7].c_str(), nullptr, 10));
        return S_OK;
    }
    HRESULT EvaluateToneCurve(const char*, std::uint16_t, float, float, float, float, float, float, float,
                              std::uint16_t, float*, std::uint32_t) override {
        STANDIN_ENTER(nullptr, "ToneCurve", "EvaluateToneCurve", {});
        return E_NOTIMPL;
    }
};

}  // namespace

// The caller receives the object's single initial reference.
IBlackmagicRawClipProcessingAttributes* newClipAttributes(const Settings& clipSettings) {
    return new ClipAttributes(clipSettings);
}

IBlackmagicRawToneCurve* newToneCurve() { return new ToneCurve(); }

IBlackmagicRawFrameProcessingAttributes* newFrameAttributes(const Settings& clipSettings) {
    return new FrameAttributes(clipSettings);
}

namespace {

// OLE's variant type numbers, as the metadata lines spell them, to this library's tags; an
// unknown number becomes a tag no reader knows.
VARTYPE tagOf(unsigned long ole) {
    // For example, 7 is not listed and becomes 1007; fill then has no payload for it, and
    // fillMetadataVariant puts the tag back.
    switch (ole) {
        case 0:
            return VT_EMPTY;
        case 2:
            return VT_I2;
        case 3:
            return VT_I4;
        case 4:
            return VT_R4;
        case 5:
            return VT_R8;
        case 8:
            return VT_BSTR;
        case 17:
            return VT_UI1;
        case 18:
            return VT_UI2;
        case 19:
            return VT_UI4;
        case 27:
            return VT_SAFEARRAY;
        default:
            return static_cast<VARTYPE>(1000 + ole);
    }
}

// Bytes of an array element: its payload's size, 4 for a type without one.
std::size_t elementBytes(VARTYPE type) {
    // sizeof does not evaluate its operand, so no Variant is built. VT_R8 gives 8 and VT_UI1 gives
    // 1; strings and unknown tags get 4.
    const NumericSlot* slot = numericSlotOf(type);
    return slot ? std::visit([](auto member) { return sizeof(Variant{}.*member); }, *slot) : 4;
}

// Starts on the first entry, so GetKey and GetData work before any Next. Next moves on and answers
// S_FALSE once past the end; with no metadata the first GetKey already gives E_FAIL.
class MetadataIterator : public Com<IBlackmagicRawMetadataIterator> {
public:
    MetadataIterator(std::vector<std::pair<std::string, std::string>> entries, Faults* faults)
        : Com<IBlackmagicRawMetadataIterator>("MetadataIterator"), m_entries(std::move(entries)), m_faults(faults) {}
    HRESULT Next() override {
        STANDIN_ENTER(m_faults, "MetadataIterator", "Next", {});
        // The index stops at the entry count, so further Next calls keep answering S_FALSE.
        if (m_index < m_entries.size()) ++m_index;
        return m_index < m_entries.size() ? S_OK : S_FALSE;
    }
    HRESULT GetKey(const char** key) override {
        STANDIN_ENTER(m_faults, "MetadataIterator", "GetKey", {});
        if (!key) return E_POINTER;
        if (m_index >= m_entries.size()) return E_FAIL;
        *key = m_entries[m_index].first.c_str();
        return S_OK;
    }
    HRESULT GetData(Variant* data) override {
        // The current key is the qualifier, so a fault can target one metadata entry; past the end
        // there is none.
        STANDIN_ENTER(m_faults, "MetadataIterator", "GetData",
                      m_index < m_entries.size() ? m_entries[m_index].first : std::string());
        if (!data) return E_POINTER;
        if (m_index >= m_entries.size()) return E_FAIL;
        // Strings and arrays are heap-allocated, so the caller must release the variant with
        // VariantClear.
        fillMetadataVariant(data, m_entries[m_index].second);
        return S_OK;
    }

private:
    bool shortLived() const override { return true; }

    std::vector<std::pair<std::string, std::string>> m_entries;
    Faults* m_faults;  // the clip's, which outlives the frame that made this iterator
    std::size_t m_index = 0;
};

}  // namespace

// Reads "<OLE type>:<value>", for example "18:5", which gives VT_UI2 5. Arrays use "27:<element
// OLE type>:<a,b,c>", so "27:19:1,2,3" gives three 4-byte VT_UI4 elements. Text without a colon
// has an empty value.
void fillMetadataVariant(Variant* variant, const std::string& typedValue) {
    const auto colon = typedValue.find(':');
    const VARTYPE type = tagOf(std::strtoul(typedValue.c_str(), nullptr, 10));
    const std::string value = colon == std::string::npos ? std::string() : typedValue.substr(colon + 1);
    if (type != VT_SAFEARRAY) {
        fill(variant, type, value);
        // For an unknown tag, fill reset the tag to VT_EMPTY; restoring it hands readers a tag
        // they do not know, with no payload set.
        if (variant->vt == VT_EMPTY) variant->vt = type;  // a tag without a payload of ours
        return;
    }
    const auto second = value.find(':');
    const VARTYPE elementType = tagOf(std::strtoul(value.c_str(), nullptr, 10));
    // A missing element list or a colon at the very end gives an array with no elements.
    const std::vector<std::string> items = second == std::string::npos || second + 1 == value.size()
                                               ? std::vector<std::string>()
                                               : split(value.substr(second + 1), ",");
    const std::size_t size = elementBytes(elementType);
    // Allocated with calloc, because VariantClear releases it with free.
    auto* array = static_cast<SafeArray*>(std::calloc(1, sizeof(SafeArray)));
    array->variantType = elementType;
    array->cDims = 1;
    // At least one element's worth is allocated, so data is never null even when cElements is 0.
    array->data = std::calloc(items.size() ? items.size() : 1, size);
    array->bounds.lLbound = 0;
    array->bounds.cElements = static_cast<std::uint32_t>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* at = static_cast<unsigned char*>(array->data) + i * size;
        // Numeric elements go through fill and then their payload bytes are copied. Any other
        // element type is stored as a 4-byte base-10 integer: "27:8:1,2" stores the raw values 1
        // and 2.
        if (const NumericSlot* slot = numericSlotOf(elementType)) {
            Variant element;
            fill(&element, elementType, items[i]);
            std::visit([&](auto member) { std::memcpy(at, &(element.*member), size); }, *slot);
        } else {
            const std::uint32_t raw = static_cast<std::uint32_t>(std::strtoul(items[i].c_str(), nullptr, 10));
            std::memcpy(at, &raw, 4);
        }
    }
    variant->vt = VT_SAFEARRAY;
    variant->parray = array;
}

// The metadata is copied into the iterator; the faults pointer is only borrowed.
IBlackmagicRawMetadataIterator* newMetadataIterator(const ClipFile& clip, Faults* faults) {
    return new MetadataIterator(clip.metadata, faults);
}

}  // namespace standin

extern "C" {

__attribute__((visibility("default"))) HRESULT VariantInit(Variant* variant) {
    if (!variant) return E_POINTER;
    // Zeroes every byte so that no payload pointer is left dangling.
    std::memset(variant, 0, sizeof *variant);
    variant->vt = VT_EMPTY;
    return S_OK;
}

__attribute__((visibility("default"))) HRESULT VariantClear(Variant* variant) {
    if (!variant) return E_POINTER;
    // Strings and arrays come from strdup and calloc in this file, so free matches them; array
    // elements are plain numbers and need no freeing of their own.
    if (variant->vt == VT_BSTR) std::free(const_cast<char*>(variant->bstrVal));
    if (variant->vt == VT_SAFEARRAY && variant->parray) {
        std::free(variant->parray->data);
        std::free(variant->parray);
    }
    // Leaves VT_EMPTY behind, so a second clear frees nothing.
    std::memset(variant, 0, sizeof *variant);
    variant->vt = VT_EMPTY;
    return S_OK;
}
}
