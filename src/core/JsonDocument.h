#pragma once

// The one place where the program's JSON conventions live: files are read after
// every line feed, carriage return and tab is deleted, then parsed strictly; files
// are written pretty-printed with four spaces; getters answer with a JsonError
// instead of throwing, and give a text only whole and UTF-8 (isValidText). Reading and
// writing a file answer with a QvResult whose message is getJsonErrorText's text of the
// JsonError it stands for ("Not Found", "Error Reading", "Error JSON Syntax", "Error
// Writing") and whose kind names the cause.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// Result of every JSON operation that can fail.
enum class JsonError : uint8_t {
    NoError = 0,
    ErrorJsonSyntax = 1,  // not valid JSON, or a value of the wrong kind
    NotFound = 2,         // missing key or file, or an array walk already at its end
    ErrorReading = 3,     // the file exists but cannot be read
    ErrorWriting = 4,     // the file was not written
};

// "No Error", "Error JSON Syntax", ...; "Unexpected Json Error" for any other value.
std::string getJsonErrorText(const JsonError& error);

using JsonValue = rapidjson::Value;
// Designates one element of an array value; start it at array.Begin().
using JsonArrayPosition = rapidjson::Value::ValueIterator;

// A JSON document with its own memory pool. Every value of the document, and every
// value built with its builders, lives until the document is destroyed or init() runs.
// The document converts to its root value, so it can be passed wherever an object
// value is asked for.
class AtomicFileWriter;

class JsonDocument {
public:
    JsonDocument();
    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Releases the pool and every value in it; the root becomes an empty object or array.
    void init(bool asObject);

    // Kind NotFound ("Not Found") when nothing exists at path; "Error Reading" of kind
    // NotRegular for a folder, a FIFO or device, TooLarge for a file over 1 GiB, else the
    // system's (PermissionDenied, IO); InvalidData ("Error JSON Syntax") when the text does
    // not parse (the root is then unchanged).
    QvResult readFile(const std::string& path);
    // readFile's reading of a text read already: the same deletions, the same parse and result.
    QvResult readText(std::string text);
    // Pretty-printed through an AtomicFileWriter: the file is replaced only once the
    // whole text reached the disk; "Error Writing" of the system's kind when it is not.
    // A number that is not finite is written as null.
    QvResult writeFile(const std::string& path) const;
    // writeFile's text into a writer that the caller opened and commits.
    QvResult writeTo(AtomicFileWriter& file) const;
    // The root in compact form.
    std::string toString() const;

    JsonValue& root() { return m_document; }
    const JsonValue& root() const { return m_document; }
    operator JsonValue&() { return m_document; }
    operator const JsonValue&() const { return m_document; }
    rapidjson::Document::AllocatorType& getAllocator() { return m_document.GetAllocator(); }

    // Getters by key: the first member whose name equals key. NotFound when there is
    // none (or object is not an object), ErrorJsonSyntax for a value of the wrong kind;
    // out is written only on NoError.
    // A text only when it is valid (isValidText): another reads as a value of the wrong kind, so
    // that it never stands for the text before its NUL.
    static JsonError getString(const JsonValue& object, const std::string& key, std::string& out);
    // A text read whole, for a reader that refuses one that is not valid (isValidText) with its
    // own text for a value it cannot use: out is the text, or for one that is not valid its
    // showText, and valid is false.
    static JsonError getText(const JsonValue& object, const std::string& key, std::string& out, bool& valid);
    // A file path: getText's reading. The one place where a path leaves JSON: every reader of
    // paths takes them through it, and uses none that is not usable.
    static JsonError getPath(const JsonValue& object, const std::string& key, std::string& out, bool& usable) {
        return getText(object, key, out, usable);
    }
    // The one check of every text a command reads from JSON (values, paths, member names): false
    // when the text holds a NUL, where the system and every C string would end it and it would
    // stand for the text before it, or is not UTF-8 (a raw byte, a lone surrogate escaped as
    // "\udc00", an overlong form), which no file name or result can take as it stands.
    static bool isValidText(std::string_view text);
    // The text as the file spelled it, in plain ASCII where it is not valid, for the message that
    // refuses it: each NUL as "\u0000", a lone surrogate as its escape ("\udc00"), any other byte
    // that is not UTF-8 as "\xff". A valid text comes back unchanged.
    static std::string showText(std::string_view text);
    // For a path or a name read from elsewhere than JSON (a list's line, a command file): false
    // when it holds a NUL, where the system would end it.
    static bool isWhole(std::string_view text);
    // The text with each NUL shown as "\u0000", as showText shows it.
    static std::string showWhole(std::string_view text);
    static JsonError getDouble(const JsonValue& object, const std::string& key, double& out);
    static JsonError getInt(const JsonValue& object, const std::string& key, int& out);
    static JsonError getInt64(const JsonValue& object, const std::string& key, int64_t& out);
    static JsonError getBool(const JsonValue& object, const std::string& key, bool& out);
    // out is cleared and filled in order; the first element of the wrong kind (for texts, one
    // that is not valid) stops with ErrorJsonSyntax and leaves the elements read before it in out.
    static JsonError getStringArray(const JsonValue& object, const std::string& key, std::vector<std::string>& out);
    static JsonError getIntArray(const JsonValue& object, const std::string& key, std::vector<int>& out);
    // These two MOVE the member's value into out whatever its kind (the member becomes
    // null), then answer ErrorJsonSyntax when it is not an object, respectively an array.
    static JsonError getObject(JsonValue& object, const std::string& key, JsonValue& out);
    static JsonError getArray(JsonValue& object, const std::string& key, JsonValue& out);

    // Array walk.
    static bool isArrayEnd(const JsonValue& array, JsonArrayPosition position);
    static JsonError nextArrayElement(const JsonValue& array, JsonArrayPosition& position);
    // Moves the element into out and leaves an empty object in its place.
    static JsonError getObjectAt(JsonArrayPosition position, JsonValue& out);

    // Calls visit for every member of object in document order, duplicates included;
    // the key is the member's whole name, shown by showText when it is not valid, so that it is
    // no other member's name. Nothing for a non-object.
    static void forEachMember(JsonValue& object,
                              const std::function<void(const std::string& key, JsonValue& value)>& visit);

    // Builders: append one member named by a copy of key (up to its first NUL); no
    // duplicate check. A null object becomes an object first; an array or scalar is
    // left alone.
    void addValue(JsonValue& object, const std::string& key, JsonValue& value);  // moves value
    void addBool(JsonValue& object, const std::string& key, bool value);
    void addFloat(JsonValue& object, const std::string& key, float value);
    void addDouble(JsonValue& object, const std::string& key, double value);
    void addInt(JsonValue& object, const std::string& key, int value);
    void addUint(JsonValue& object, const std::string& key, uint32_t value);
    void addInt64(JsonValue& object, const std::string& key, int64_t value);
    void addUint64(JsonValue& object, const std::string& key, uint64_t value);
    void addString(JsonValue& object, const std::string& key, const std::string& value);
    void addString(JsonValue& object, const std::string& key, const char* value);
    // Any list of std::string or qvUtf8String.
    template <class StringList>
    void addStringArray(JsonValue& object, const std::string& key, const StringList& values) {
        JsonValue array(rapidjson::kArrayType);
        for (const auto& text : values)
            pushString(array, text.c_str());
        addValue(object, key, array);
    }
    // Appends value (moved, left null) as the last element of array.
    void pushValue(JsonValue& array, JsonValue& value);

private:
    void pushString(JsonValue& array, const char* text);

    rapidjson::Document m_document;
    qvUtf8String m_text;  // the text of the last file read, line breaks and tabs deleted
};

// A member name that the program spells out where it writes it: a literal of plain ASCII (from
// the blank up, no '"' nor '\\'), checked and measured as the program is compiled, so that it
// is written as it stands. A literal that is not plain does not compile: write it with key().
class JsonName {
public:
    template <size_t N>
    consteval JsonName(const char (&text)[N]) : m_text(text), m_size(N - 1) {
        if (text[N - 1] != '\0') throw "a member name is a literal";
        for (size_t i = 0; i + 1 < N; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') throw "a member name is plain ASCII";
        }
    }
    std::string_view view() const { return std::string_view(m_text, m_size); }

private:
    const char* m_text;
    size_t m_size;
};

// Writes a JSON text while its values are walked, without building a document first: the
// same bytes as JsonDocument::writeFile of the document the same calls would build
// (pretty-printed with four spaces, a number that is not finite as null, bytes that are not
// UTF-8 as U+FFFD). Keys and texts given as const char* end at their first NUL, as the
// builders' do.
class JsonStreamWriter {
public:
    // The text stays in memory: text() gives it.
    JsonStreamWriter();
    // The text goes to path through an AtomicFileWriter, opened now, in large blocks as it is
    // written; finish() completes the file. A file that cannot be opened drops the text.
    explicit JsonStreamWriter(const std::string& path);
    // Likewise into a writer that the caller made and commits after finish().
    explicit JsonStreamWriter(AtomicFileWriter& file);
    ~JsonStreamWriter();
    JsonStreamWriter(JsonStreamWriter&&) noexcept;
    JsonStreamWriter& operator=(JsonStreamWriter&&) noexcept;

    void startObject() { open(false); }
    void endObject() { close(); }
    void startArray() { open(true); }
    void endArray() { close(); }
    // The length of a literal is known where it is written.
    void key(const char* text) { writeKey(std::string_view(text)); }
    void key(const std::string& text) { writeKey(text); }
    void key(std::string_view text) { writeKey(text); }
    void key(JsonName name) { writePlainKey(name.view()); }
    void string(const char* text) { writeString(text ? std::string_view(text) : std::string_view()); }
    void string(const std::string& text) { writeString(text); }
    void boolean(bool value);
    void integer(int64_t value);
    void unsignedInteger(uint64_t value);
    void number(double value);

    // A member of the open object in one piece: its name, then its value, as key() and the
    // value's call write them one after the other. In an array, or after a key(), the same two
    // calls are made.
    void memberObject(JsonName name) { openMember(name.view(), false); }  // then the members and endObject()
    void memberArray(JsonName name) { openMember(name.view(), true); }    // then the elements and endArray()
    void memberBoolean(JsonName name, bool value);
    void memberInteger(JsonName name, int64_t value);
    // The value ends at its first NUL, as string()'s does.
    void memberString(JsonName name, std::string_view value) { stringMember(name.view(), value); }
    // The same for a name known only as the program runs (an identifier, an index), which ends at
    // its first NUL as key()'s does.
    void objectMember(std::string_view name);  // then the members and endObject()
    void textMember(std::string_view name, std::string_view value);

    // A writer, in memory, that goes on at this writer's position inside its open object:
    // members written apart (while this writer writes others, or on another thread), then given
    // back with appendMembers as the members of an object at the same depth. It writes into
    // buffer's memory (its bytes are dropped), such as a buffer appendMembers gave back.
    JsonStreamWriter memberPart(std::string buffer = {}) const;
    // Call it on an object opened with startObject: the part's members follow those already
    // written, as if they had been written in place. Gives back the part's buffer, empty, for
    // another part.
    std::string appendMembers(JsonStreamWriter&& part);
    // The same for a part that stays as it is, to be appended again (a file rewritten as the
    // part grows).
    void appendMembers(const JsonStreamWriter& part);

    // The text of a writer in memory.
    const std::string& text() const;
    // For a writer to a file: logs the warnings about texts that were not UTF-8 and replaces
    // the file, as JsonDocument::writeFile does (a writer the caller gave is left to commit);
    // "Error Writing", without the warnings, when the file could not be opened.
    QvResult finish();

private:
    struct Level {
        bool inArray;
        size_t valueCount;
    };
    // Every piece of text is written straight into the buffer: room(n) makes room for n more
    // bytes after the text and gives where they go; wrote() takes the end of what was put there.
    char* room(size_t bytes);
    void makeRoom(size_t bytes);
    void wrote(const char* end);
    // The separator and indentation before the next value or member name: putPrefix writes them
    // at `at`, which has room for prefixRoom() bytes, counts the value and gives their end.
    size_t prefixRoom() const;
    char* putPrefix(char* at);
    // Opens an array or an object; close() ends the innermost one.
    void open(bool array);
    // A member whose name is plain text, written as it stands, then "[" or "{", or a text.
    void openMember(std::string_view name, bool array);
    void stringMember(std::string_view name, std::string_view value);
    void close();
    // Whether the next value is the name of a member of an open object.
    bool atMemberName() const;
    // The line feed and indentation before a member, its name and ": ", at `at`, which has room
    // for prefixRoom() + name's size + 4 bytes; counts the name and the value, and gives their end.
    char* putMemberName(char* at, std::string_view name);
    // A text that holds a NUL ends there.
    void writeKey(std::string_view text);
    void writePlainKey(std::string_view text);
    void writeString(std::string_view text);
    void writeQuoted(std::string_view text);
    // writeQuoted for a text that needs no escape.
    void writePlainQuoted(std::string_view text);
    // Hands a full buffer to the file.
    void flushIfFull();
    // appendMembers' text: `added` members, written as the first of their object.
    void appendMemberText(size_t added, std::string_view text);

    // Its first m_used bytes are the text; the rest is room made for what comes next. text()
    // cuts it to the text.
    mutable std::string m_text;
    size_t m_used = 0;
    std::unique_ptr<AtomicFileWriter> m_ownFile;
    AtomicFileWriter* m_file = nullptr;  // m_ownFile's or the caller's
    bool m_opened = false;
    std::vector<Level> m_levels;
    // The last valid member name, which a warning about a text names. Nearly every name is a
    // plain text written as it is: it is found where it lies in the buffer, and copied out only
    // before the buffer's bytes are handed on.
    class LastKey {
    public:
        // The name is the `size` bytes at `at` in the buffer.
        void inBuffer(size_t at, size_t size) {
            m_at = at;
            m_size = size;
            m_copied = false;
        }
        void assign(std::string_view key) {
            m_copy.assign(key);
            m_copied = true;
        }
        void clear() { assign({}); }
        std::string_view view(const std::string& buffer) const {
            return m_copied ? std::string_view(m_copy) : std::string_view(buffer.data() + m_at, m_size);
        }
        // Called before the bytes of buffer are dropped.
        void keepFrom(const std::string& buffer) {
            if (!m_copied) assign(view(buffer));
        }

    private:
        size_t m_at = 0;
        size_t m_size = 0;
        bool m_copied = true;
        std::string m_copy;
    };
    LastKey m_lastKey;
    // Warnings about bytes that are not UTF-8, logged when the file is complete, as writeFile
    // logs them after the document is built.
    std::vector<std::string> m_warnings;
};
