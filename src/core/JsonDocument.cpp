#include "core/JsonDocument.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/AtomicFileWriter.h"
#include "core/ByteScan.h"
#include "core/FileOperations.h"
#include "core/qvLogging.h"
#include "core/utf8Validity.h"

namespace {

std::string notUtf8Warning(const std::string& where, const std::string& repaired) {
    return "Bytes that are not UTF-8 written as U+FFFD in " + where + " : " + repaired;
}

void warnNotUtf8(const std::string& warning) { QV_LOG(qvLogLevels::WARN, warning); }

// JSON has no spelling for NaN or infinity: such numbers go out as null rather than
// leaving the writer with a half-written document. JSON text is UTF-8: bytes that are not (a
// Latin-1 name inside a project, say) go out as U+FFFD, with a WARN line naming the member,
// rather than making the whole file unreadable.
template <class Base>
class FiniteWriter : public Base {
public:
    using Base::Base;
    bool Double(double d) { return std::isfinite(d) ? Base::Double(d) : Base::Null(); }

    bool Key(const char* text, rapidjson::SizeType length, bool copy = false) {
        const std::string_view key(text, length);
        if (isValidUtf8(key)) {
            m_lastKey = key;
            return Base::Key(text, length, copy);
        }
        const std::string repaired = toValidUtf8(key);
        warnNotUtf8(notUtf8Warning("a member name", repaired));
        m_lastKey = {};
        return Base::Key(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()), true);
    }

    bool String(const char* text, rapidjson::SizeType length, bool copy = false) {
        const std::string_view value(text, length);
        if (isValidUtf8(value)) return Base::String(text, length, copy);
        const std::string repaired = toValidUtf8(value);
        warnNotUtf8(notUtf8Warning("\"" + std::string(m_lastKey) + "\"", repaired));
        return Base::String(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()), true);
    }

private:
    // The member whose value is being written (for a text inside an array, the array's). The
    // document outlives the walk, so a view of its key is enough.
    std::string_view m_lastKey;
};

template <class Writer>
std::string serialise(const rapidjson::Value& root) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    root.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

const rapidjson::Value* findMember(const rapidjson::Value& object, const std::string& key) {
    if (!object.IsObject()) return nullptr;
    const auto it = object.FindMember(key.c_str());
    return it == object.MemberEnd() ? nullptr : &it->value;
}

rapidjson::Value* findMember(rapidjson::Value& object, const std::string& key) {
    return const_cast<rapidjson::Value*>(findMember(static_cast<const rapidjson::Value&>(object), key));
}

// A string value whole, NULs included.
std::string_view textOf(const rapidjson::Value& string) {
    return std::string_view(string.GetString(), string.GetStringLength());
}

// The shared shape of the scalar getters: absent is NotFound, the wrong kind is a syntax error,
// and the output is written only on success.
template <typename T, typename IsKind, typename Read>
JsonError getTypedMember(const rapidjson::Value& object, const std::string& key, T& out, IsKind isKind, Read read) {
    const rapidjson::Value* value = findMember(object, key);
    if (!value) return JsonError::NotFound;
    if (!(value->*isKind)()) return JsonError::ErrorJsonSyntax;
    out = (value->*read)();
    return JsonError::NoError;
}

// Output stream for rapidjson's writers over the result writer, which gathers the
// characters into blocks, so a large document goes to the disk without first being
// held whole in memory.
class WriterOutput {
public:
    using Ch = char;
    explicit WriterOutput(AtomicFileWriter& writer) : m_writer(writer) {}
    void Put(char c) { m_writer.put(c); }
    void Flush() {}

private:
    AtomicFileWriter& m_writer;
};

}  // namespace

std::string getJsonErrorText(const JsonError& error) {
    switch (error) {
        case JsonError::NoError:
            return "No Error";
        case JsonError::ErrorJsonSyntax:
            return "Error JSON Syntax";
        case JsonError::NotFound:
            return "Not Found";
        case JsonError::ErrorReading:
            return "Error Reading";
        case JsonError::ErrorWriting:
            return "Error Writing";
    }
    return "Unexpected Json Error";
}

namespace {

// Success for 0, else "Error Writing" of the errno value's kind.
QvResult writeFailure(int systemError) {
    if (systemError == 0) return QvResult();
    return QvResult::systemFailure(systemError, getJsonErrorText(JsonError::ErrorWriting));
}

}  // namespace

JsonDocument::JsonDocument() = default;
JsonDocument::~JsonDocument() = default;

void JsonDocument::init(bool asObject) {
    rapidjson::Document fresh;
    m_document.Swap(fresh);  // the old pool goes with fresh
    if (asObject)
        m_document.SetObject();
    else
        m_document.SetArray();
}

QvResult JsonDocument::readFile(const std::string& path) {
    std::string text;
    if (const QvResult read = readWholeFile(qvUtf8String(path), text); read.error) {
        const JsonError code = read.systemError() == ENOENT ? JsonError::NotFound : JsonError::ErrorReading;
        return QvResult::systemFailure(read.kind(), read.systemError(), getJsonErrorText(code));
    }
    return readText(std::move(text));
}

QvResult JsonDocument::readText(std::string text) {
    m_text = std::move(text);
    // Inside strings too: the panel's files may hold raw line breaks there.
    for (char removed : {'\n', '\r', '\t'})
        m_text.removeChar(Utf8Char(removed));

    // Iterative parsing accepts exactly what the default parse does, without recursing
    // once per nesting level (a deeply nested file must not overflow the stack).
    m_document.Parse<rapidjson::kParseIterativeFlag>(m_text.c_str());
    if (m_document.HasParseError())
        return QvResult::failure(QvErrorKind::InvalidData, getJsonErrorText(JsonError::ErrorJsonSyntax));
    return QvResult();
}

QvResult JsonDocument::writeFile(const std::string& path) const {
    AtomicFileWriter file(path);
    if (QvResult written = writeTo(file); written.error) return written;
    return writeFailure(file.commit().systemError());
}

QvResult JsonDocument::writeTo(AtomicFileWriter& file) const {
    if (const QvResult opened = file.open(); opened.error) return writeFailure(opened.systemError());
    WriterOutput output(file);
    FiniteWriter<rapidjson::PrettyWriter<WriterOutput>> writer(output);
    m_document.Accept(writer);
    return writeFailure(file.error());
}

std::string JsonDocument::toString() const {
    return serialise<FiniteWriter<rapidjson::Writer<rapidjson::StringBuffer>>>(m_document);
}

JsonError JsonDocument::getString(const JsonValue& object, const std::string& key, std::string& out) {
    const JsonValue* value = findMember(object, key);
    if (!value) return JsonError::NotFound;
    if (!value->IsString() || !isValidText(textOf(*value))) return JsonError::ErrorJsonSyntax;
    out.assign(textOf(*value));
    return JsonError::NoError;
}

JsonError JsonDocument::getText(const JsonValue& object, const std::string& key, std::string& out, bool& valid) {
    const JsonValue* value = findMember(object, key);
    if (!value) return JsonError::NotFound;
    if (!value->IsString()) return JsonError::ErrorJsonSyntax;
    const std::string_view text = textOf(*value);
    valid = isValidText(text);
    if (valid)
        out.assign(text);
    else
        out = showText(text);
    return JsonError::NoError;
}

bool JsonDocument::isValidText(std::string_view text) { return isWhole(text) && isValidUtf8(text); }

std::string JsonDocument::showText(std::string_view text) {
    return isValidText(text) ? std::string(text) : showWhole(spellInvalidUtf8(text));
}

bool JsonDocument::isWhole(std::string_view text) { return text.find('\0') == std::string_view::npos; }

std::string JsonDocument::showWhole(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            shown += "\\u0000";
        else
            shown += c;
    }
    return shown;
}

JsonError JsonDocument::getDouble(const JsonValue& object, const std::string& key, double& out) {
    return getTypedMember(object, key, out, &JsonValue::IsNumber, &JsonValue::GetDouble);
}

JsonError JsonDocument::getInt(const JsonValue& object, const std::string& key, int& out) {
    return getTypedMember(object, key, out, &JsonValue::IsInt, &JsonValue::GetInt);
}

JsonError JsonDocument::getInt64(const JsonValue& object, const std::string& key, int64_t& out) {
    return getTypedMember(object, key, out, &JsonValue::IsInt64, &JsonValue::GetInt64);
}

JsonError JsonDocument::getBool(const JsonValue& object, const std::string& key, bool& out) {
    return getTypedMember(object, key, out, &JsonValue::IsBool, &JsonValue::GetBool);
}

JsonError JsonDocument::getStringArray(const JsonValue& object, const std::string& key, std::vector<std::string>& out) {
    const JsonValue* value = findMember(object, key);
    if (!value) return JsonError::NotFound;
    if (!value->IsArray()) return JsonError::ErrorJsonSyntax;
    out.clear();
    for (const JsonValue& element : value->GetArray()) {
        if (!element.IsString() || !isValidText(textOf(element))) return JsonError::ErrorJsonSyntax;
        out.emplace_back(textOf(element));
    }
    return JsonError::NoError;
}

JsonError JsonDocument::getIntArray(const JsonValue& object, const std::string& key, std::vector<int>& out) {
    const JsonValue* value = findMember(object, key);
    if (!value) return JsonError::NotFound;
    if (!value->IsArray()) return JsonError::ErrorJsonSyntax;
    out.clear();
    for (const JsonValue& element : value->GetArray()) {
        if (!element.IsInt()) return JsonError::ErrorJsonSyntax;
        out.push_back(element.GetInt());
    }
    return JsonError::NoError;
}

JsonError JsonDocument::getObject(JsonValue& object, const std::string& key, JsonValue& out) {
    JsonValue* value = findMember(object, key);
    if (!value) return JsonError::NotFound;
    out = *value;  // rapidjson assignment moves and leaves the member null
    return out.IsObject() ? JsonError::NoError : JsonError::ErrorJsonSyntax;
}

JsonError JsonDocument::getArray(JsonValue& object, const std::string& key, JsonValue& out) {
    JsonValue* value = findMember(object, key);
    if (!value) return JsonError::NotFound;
    out = *value;
    return out.IsArray() ? JsonError::NoError : JsonError::ErrorJsonSyntax;
}

bool JsonDocument::isArrayEnd(const JsonValue& array, JsonArrayPosition position) {
    return !array.IsArray() || position >= array.End();
}

JsonError JsonDocument::nextArrayElement(const JsonValue& array, JsonArrayPosition& position) {
    if (isArrayEnd(array, position)) return JsonError::NotFound;
    ++position;
    return JsonError::NoError;
}

JsonError JsonDocument::getObjectAt(JsonArrayPosition position, JsonValue& out) {
    if (!position->IsObject()) return JsonError::ErrorJsonSyntax;
    out = *position;
    position->SetObject();
    return JsonError::NoError;
}

void JsonDocument::forEachMember(JsonValue& object,
                                 const std::function<void(const std::string& key, JsonValue& value)>& visit) {
    if (!object.IsObject()) return;
    for (auto& member : object.GetObject())
        visit(showText(textOf(member.name)), member.value);
}

void JsonDocument::addValue(JsonValue& object, const std::string& key, JsonValue& value) {
    if (object.IsNull()) object.SetObject();
    if (!object.IsObject()) return;
    JsonValue name(key.c_str(), getAllocator());
    object.AddMember(name, value, getAllocator());
}

void JsonDocument::addBool(JsonValue& object, const std::string& key, bool value) {
    JsonValue v(value);
    addValue(object, key, v);
}

void JsonDocument::addFloat(JsonValue& object, const std::string& key, float value) {
    addDouble(object, key, static_cast<double>(value));
}

void JsonDocument::addDouble(JsonValue& object, const std::string& key, double value) {
    JsonValue v(value);
    addValue(object, key, v);
}

void JsonDocument::addInt(JsonValue& object, const std::string& key, int value) {
    JsonValue v(value);
    addValue(object, key, v);
}

void JsonDocument::addUint(JsonValue& object, const std::string& key, uint32_t value) {
    JsonValue v(value);
    addValue(object, key, v);
}

void JsonDocument::addInt64(JsonValue& object, const std::string& key, int64_t value) {
    JsonValue v(value);
    addValue(object, key, v);
}

void JsonDocument::addUint64(JsonValue& object, const std::string& key, uint64_t value) {
    JsonValue v(value);
    addValue(object, key, v);
}

void JsonDocument::addString(JsonValue& object, const std::string& key, const std::string& value) {
    addString(object, key, value.c_str());
}

void JsonDocument::addString(JsonValue& object, const std::string& key, const char* value) {
    JsonValue v(value ? value : "", getAllocator());
    addValue(object, key, v);
}

void JsonDocument::pushValue(JsonValue& array, JsonValue& value) {
    if (array.IsNull()) array.SetArray();
    if (array.IsArray()) array.PushBack(value, getAllocator());
}

void JsonDocument::pushString(JsonValue& array, const char* text) {
    JsonValue v(text, getAllocator());
    array.PushBack(v, getAllocator());
}

namespace {

// What a text character becomes inside quotes: 0 for itself, else the letter after the
// backslash ('u' for \u00XX), as rapidjson's writer escapes.
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> escapes{};
    for (int c = 0; c < 0x20; ++c)
        escapes[c] = 'u';
    escapes['\b'] = 'b';
    escapes['\t'] = 't';
    escapes['\n'] = 'n';
    escapes['\f'] = 'f';
    escapes['\r'] = 'r';
    escapes['"'] = '"';
    escapes['\\'] = '\\';
    return escapes;
}();

}  // namespace

// The buffer of a writer to a file is handed over past this size, straight to the file, and
// reused. Small enough that the few pages it takes are faulted in once and then stay warm in the
// cache: a block of 1 MiB took a fresh page every 4 KiB of a document up to that size (90 page
// faults for a result of 370 KB), for fewer write calls that cost less than those faults.
constexpr size_t kStreamBlock = size_t(64) << 10;

JsonStreamWriter::JsonStreamWriter() = default;

JsonStreamWriter::JsonStreamWriter(const std::string& path) : m_ownFile(std::make_unique<AtomicFileWriter>(path)) {
    m_file = m_ownFile.get();
    m_opened = !m_file->open().error;
    m_text.reserve(kStreamBlock + kStreamBlock / 4);
}

JsonStreamWriter::JsonStreamWriter(AtomicFileWriter& file) : m_file(&file) {
    m_opened = !m_file->open().error;
    m_text.reserve(kStreamBlock + kStreamBlock / 4);
}

JsonStreamWriter::~JsonStreamWriter() = default;
JsonStreamWriter::JsonStreamWriter(JsonStreamWriter&&) noexcept = default;
JsonStreamWriter& JsonStreamWriter::operator=(JsonStreamWriter&&) noexcept = default;

namespace {

// A comma, a line feed and the indentation of most lines: copied whole (a few vector moves),
// the bytes past the line's own overwritten next or left in the room after the text.
constexpr size_t kBreakCopy = 64;
constexpr std::array<char, 1 + kBreakCopy> kBreakPiece = [] {
    std::array<char, 1 + kBreakCopy> piece{};
    piece.fill(' ');
    piece[0] = ',';
    piece[1] = '\n';
    return piece;
}();

// Within the capacity already reserved, the room grows this much at a time: made room is
// zeroed, and a short text would otherwise touch every page of a large reserved buffer.
constexpr size_t kRoomStep = 4096;

// A line feed and `indentation` spaces at `at`, which has room for breakRoom(indentation) bytes.
[[gnu::always_inline]] inline char* putLineBreak(char* at, bool comma, size_t indentation) {
    if (1 + indentation < kBreakCopy) {
        std::memcpy(at, kBreakPiece.data() + (comma ? 0 : 1), kBreakCopy);
        return at + (comma ? 1 : 0) + 1 + indentation;
    }
    if (comma) *at++ = ',';
    *at++ = '\n';
    std::memset(at, ' ', indentation);
    return at + indentation;
}

size_t breakRoom(size_t indentation) { return std::max(kBreakCopy, 2 + indentation); }

// The `size` bytes, from sizeof(Word) to twice that, in two overlapping moves of a word.
template <typename Word>
[[gnu::always_inline]] inline void copyInTwoWords(char* to, const char* from, size_t size) {
    Word head, tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + size - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + size - sizeof(Word), &tail, sizeof(Word));
}

// Copies `size` bytes; most keys and values are short, and those are copied in two overlapping
// moves of their own bytes instead of a call.
[[gnu::always_inline]] inline void copyText(char* to, const char* from, size_t size) {
    if (size > 16) {
        std::memcpy(to, from, size);
    } else if (size >= 8) {
        copyInTwoWords<std::uint64_t>(to, from, size);
    } else if (size >= 4) {
        copyInTwoWords<std::uint32_t>(to, from, size);
    } else {
        for (size_t i = 0; i < size; ++i)
            to[i] = from[i];
    }
}

}  // namespace

void JsonStreamWriter::makeRoom(size_t bytes) {
    const size_t needed = m_used + bytes;
    size_t size = std::max(needed, m_text.size() + kRoomStep);
    if (size > m_text.capacity() && needed <= m_text.capacity()) size = m_text.capacity();
    m_text.resize(size);
}

[[gnu::always_inline]] inline char* JsonStreamWriter::room(size_t bytes) {
    if (m_text.size() - m_used < bytes) makeRoom(bytes);
    return m_text.data() + m_used;
}

[[gnu::always_inline]] inline void JsonStreamWriter::wrote(const char* end) { m_used = end - m_text.data(); }

[[gnu::always_inline]] inline size_t JsonStreamWriter::prefixRoom() const { return breakRoom(m_levels.size() * 4); }

[[gnu::always_inline]] inline char* JsonStreamWriter::putPrefix(char* at) {
    if (m_levels.empty()) return at;
    Level& level = m_levels.back();
    const size_t count = level.valueCount++;
    if (level.inArray || count % 2 == 0) {
        // An element, or a member's name: on a line of its own, after a comma but the first.
        return putLineBreak(at, count > 0, m_levels.size() * 4);
    }
    at[0] = ':';
    at[1] = ' ';
    return at + 2;
}

void JsonStreamWriter::open(bool array) {
    char* at = putPrefix(room(prefixRoom() + 1));
    *at++ = array ? '[' : '{';
    wrote(at);
    m_levels.push_back(Level{array, 0});
}

void JsonStreamWriter::close() {
    const Level level = m_levels.back();
    m_levels.pop_back();
    const size_t indentation = m_levels.size() * 4;
    char* at = room(breakRoom(indentation) + 1);
    if (level.valueCount != 0) at = putLineBreak(at, false, indentation);
    *at++ = level.inArray ? ']' : '}';
    wrote(at);
    flushIfFull();
}

void JsonStreamWriter::flushIfFull() {
    if (!m_file || m_used < kStreamBlock) return;
    if (m_opened) m_file->writeThrough(std::string_view(m_text.data(), m_used));
    m_lastKey.keepFrom(m_text);
    m_used = 0;
}

void JsonStreamWriter::boolean(bool value) {
    char* at = putPrefix(room(prefixRoom() + 5));
    const std::string_view text = value ? std::string_view("true") : std::string_view("false");
    std::memcpy(at, text.data(), text.size());
    wrote(at + text.size());
}

void JsonStreamWriter::integer(int64_t value) {
    char* at = putPrefix(room(prefixRoom() + 24));
    wrote(rapidjson::internal::i64toa(value, at));
}

void JsonStreamWriter::unsignedInteger(uint64_t value) {
    char* at = putPrefix(room(prefixRoom() + 24));
    wrote(rapidjson::internal::u64toa(value, at));
}

void JsonStreamWriter::number(double value) {
    char* at = putPrefix(room(prefixRoom() + 32));
    if (!std::isfinite(value)) {
        std::memcpy(at, "null", 4);
        wrote(at + 4);
        return;
    }
    wrote(rapidjson::internal::dtoa(value, at));
}

[[gnu::always_inline]] inline void JsonStreamWriter::writePlainQuoted(std::string_view text) {
    char* at = putPrefix(room(prefixRoom() + text.size() + 2));
    *at++ = '"';
    copyText(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    wrote(at);
}

void JsonStreamWriter::writePlainKey(std::string_view key) {
    writePlainQuoted(key);
    m_lastKey.inBuffer(m_used - 1 - key.size(), key.size());
}

void JsonStreamWriter::writeKey(std::string_view key) {
    if (byteScan::isPlainAscii(key.data(), key.size())) {
        writePlainKey(key);
        return;
    }
    key = key.substr(0, key.find('\0'));
    if (isValidUtf8(key)) {
        m_lastKey.assign(key);
        writeQuoted(key);
        return;
    }
    const std::string repaired = toValidUtf8(key);
    m_warnings.push_back(notUtf8Warning("a member name", repaired));
    m_lastKey.clear();
    writeQuoted(repaired);
}

void JsonStreamWriter::writeString(std::string_view value) {
    if (byteScan::isPlainAscii(value.data(), value.size())) {
        writePlainQuoted(value);
        return;
    }
    value = value.substr(0, value.find('\0'));
    if (isValidUtf8(value)) {
        writeQuoted(value);
        return;
    }
    const std::string repaired = toValidUtf8(value);
    m_warnings.push_back(notUtf8Warning("\"" + std::string(m_lastKey.view(m_text)) + "\"", repaired));
    writeQuoted(repaired);
}

void JsonStreamWriter::writeQuoted(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    // Each byte takes at most six ("\u00XX").
    char* at = putPrefix(room(prefixRoom() + 2 + 6 * text.size()));
    *at++ = '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const char escape = kEscapes[byte];
        if (escape == 0) {
            *at++ = c;
            continue;
        }
        *at++ = '\\';
        *at++ = escape;
        if (escape == 'u') {
            *at++ = '0';
            *at++ = '0';
            *at++ = kHexDigits[byte >> 4];
            *at++ = kHexDigits[byte & 0xF];
        }
    }
    *at++ = '"';
    wrote(at);
}

bool JsonStreamWriter::atMemberName() const {
    return !m_levels.empty() && !m_levels.back().inArray && m_levels.back().valueCount % 2 == 0;
}

[[gnu::always_inline]] inline char* JsonStreamWriter::putMemberName(char* at, std::string_view name) {
    Level& level = m_levels.back();
    const size_t count = level.valueCount;
    level.valueCount = count + 2;
    at = putLineBreak(at, count > 0, m_levels.size() * 4);
    *at++ = '"';
    copyText(at, name.data(), name.size());
    m_lastKey.inBuffer(static_cast<size_t>(at - m_text.data()), name.size());
    at += name.size();
    std::memcpy(at, "\": ", 3);
    return at + 3;
}

void JsonStreamWriter::openMember(std::string_view name, bool array) {
    if (!atMemberName()) {
        writePlainKey(name);
        open(array);
        return;
    }
    char* at = putMemberName(room(prefixRoom() + name.size() + 5), name);
    *at++ = array ? '[' : '{';
    wrote(at);
    m_levels.push_back(Level{array, 0});
}

void JsonStreamWriter::memberBoolean(JsonName name, bool value) {
    if (!atMemberName()) {
        writePlainKey(name.view());
        boolean(value);
        return;
    }
    static constexpr char kTrue[8] = "true";
    static constexpr char kFalse[8] = "false";
    char* at = putMemberName(room(prefixRoom() + name.view().size() + 4 + 8), name.view());
    std::memcpy(at, value ? kTrue : kFalse, 8);
    wrote(at + (value ? 4 : 5));
}

void JsonStreamWriter::memberInteger(JsonName name, int64_t value) {
    if (!atMemberName()) {
        writePlainKey(name.view());
        integer(value);
        return;
    }
    char* at = putMemberName(room(prefixRoom() + name.view().size() + 4 + 24), name.view());
    wrote(rapidjson::internal::i64toa(value, at));
}

void JsonStreamWriter::stringMember(std::string_view name, std::string_view value) {
    if (!atMemberName() || !byteScan::isPlainAscii(value.data(), value.size())) {
        writePlainKey(name);
        writeString(value);
        return;
    }
    char* at = putMemberName(room(prefixRoom() + name.size() + 4 + value.size() + 2), name);
    *at++ = '"';
    copyText(at, value.data(), value.size());
    at += value.size();
    *at++ = '"';
    wrote(at);
}

void JsonStreamWriter::objectMember(std::string_view name) {
    if (!byteScan::isPlainAscii(name.data(), name.size())) {
        writeKey(name);
        open(false);
        return;
    }
    openMember(name, false);
}

void JsonStreamWriter::textMember(std::string_view name, std::string_view value) {
    if (!byteScan::isPlainAscii(name.data(), name.size())) {
        writeKey(name);
        writeString(value);
        return;
    }
    stringMember(name, value);
}

const std::string& JsonStreamWriter::text() const {
    m_text.resize(m_used);
    return m_text;
}

JsonStreamWriter JsonStreamWriter::memberPart(std::string buffer) const {
    JsonStreamWriter part;
    part.m_text = std::move(buffer);
    part.m_text.clear();
    part.m_levels = m_levels;
    part.m_levels.back() = Level{false, 0};
    return part;
}

std::string JsonStreamWriter::appendMembers(JsonStreamWriter&& part) {
    const size_t added = part.m_levels.back().valueCount;
    if (added > 0) m_lastKey.assign(part.m_lastKey.view(part.m_text));
    for (std::string& warning : part.m_warnings)
        m_warnings.push_back(std::move(warning));
    appendMemberText(added, std::string_view(part.m_text.data(), part.m_used));
    part.m_text.clear();
    part.m_used = 0;
    return std::move(part.m_text);
}

void JsonStreamWriter::appendMembers(const JsonStreamWriter& part) {
    const size_t added = part.m_levels.back().valueCount;
    if (added > 0) m_lastKey.assign(part.m_lastKey.view(part.m_text));
    m_warnings.insert(m_warnings.end(), part.m_warnings.begin(), part.m_warnings.end());
    appendMemberText(added, std::string_view(part.m_text.data(), part.m_used));
}

void JsonStreamWriter::appendMemberText(size_t added, std::string_view text) {
    size_t& written = m_levels.back().valueCount;
    // The part's first member was written as the first of its object: after members, the
    // separator it lacks.
    if (added > 0 && written > 0) {
        *room(1) = ',';
        ++m_used;
    }
    written += added;
    if (m_file && m_used + text.size() > m_text.capacity()) {
        // A part that does not fit goes to the file as it is, after what this writer holds:
        // the buffer keeps its size.
        if (m_opened) {
            m_file->writeThrough(std::string_view(m_text.data(), m_used));
            m_file->writeThrough(text);
        }
        m_lastKey.keepFrom(m_text);
        m_used = 0;
    } else {
        std::memcpy(room(text.size()), text.data(), text.size());
        m_used += text.size();
        flushIfFull();
    }
}

QvResult JsonStreamWriter::finish() {
    if (!m_file || !m_opened)
        return QvResult::systemFailure(m_file ? m_file->error() : 0, getJsonErrorText(JsonError::ErrorWriting));
    for (const std::string& warning : m_warnings)
        warnNotUtf8(warning);
    m_file->writeThrough(std::string_view(m_text.data(), m_used));
    m_lastKey.keepFrom(m_text);
    m_used = 0;
    return writeFailure(m_ownFile ? m_file->commit().systemError() : m_file->error());
}
