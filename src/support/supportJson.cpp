/*
 * Parses JSON text into a rapidjson document under a depth limit, and reads JSON files through
 * readWholeFile. NestingLimitHandler sits between the iterative reader and the document, passing
 * every event on while counting open objects and arrays. parseJsonText drives it through
 * Document::Populate. readJsonFile adds a 1 GiB size cap and refuses links, and both functions
 * leave the document null on any failure.
 */
#include "support/supportJson.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "core/FileOperations.h"
#include "support/supportFiles.h"

namespace {

constexpr std::size_t kMaxJsonFileBytes = std::size_t{1} << 30;

// Hands every event on to the document and fails the parse past the nesting limit.
class NestingLimitHandler {
public:
    explicit NestingLimitHandler(rapidjson::Document& document) : m_document(document) {}

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned u) { return m_document.Uint(u); }
    bool Int64(int64_t i) { return m_document.Int64(i); }
    bool Uint64(uint64_t u) { return m_document.Uint64(u); }
    bool Double(double d) { return m_document.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return m_document.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return m_document.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return m_document.Key(s, n, copy); }
    bool StartObject() { return enter() && m_document.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --m_depth;
        return m_document.EndObject(members);
    }
    bool StartArray() { return enter() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --m_depth;
        return m_document.EndArray(elements);
    }

private:
    // Depth is raised before the test, so the 512th open container passes and the 513th returns
    // false, which the reader turns into a parse error. EndObject and EndArray lower the depth
    // again.
    bool enter() { return ++m_depth <= kMaxJsonNesting; }

    rapidjson::Document& m_document;
    unsigned m_depth = 0;
};

}  // namespace

QvResult parseJsonText(std::string_view text, rapidjson::Document& document) {
    // Strips the UTF-8 byte-order mark. On text shorter than three bytes, substr yields a shorter
    // view that fails the compare.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool parsed = false;
    auto generator = [&](rapidjson::Document& handler) {
        NestingLimitHandler limiter(handler);
        rapidjson::MemoryStream stream(text.data(), text.size());
        rapidjson::Reader reader;
        // The iterative flag keeps the reader from recursing once per level, so input such as a
        // million opening brackets is stopped by the limit rather than by stack depth. Without a
        // stop-when-done flag, any text after the root value counts as an error.
        parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, limiter).IsError();
        return parsed;
    };
    // Populate calls the generator with the document itself as the handler.
    document.Populate(generator);
    if (parsed) return {};
    // Nulled explicitly so that a failed parse never leaves an earlier value or partial content in
    // document.
    document.SetNull();
    return QvResult::failure(QvErrorKind::InvalidData,
                             "not valid JSON or nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
}

QvResult readJsonFile(const std::string& path, rapidjson::Document& document) {
    std::string text;
    if (QvResult read = readWholeFile(path, text, kMaxJsonFileBytes, platform::kNoLinks); read.error) {
        document.SetNull();
        // The read failure is returned unchanged, keeping its kind (NotFound, NotRegular,
        // TooLarge, IO).
        return read;
    }
    if (!parseJsonText(text, document).error) return {};
    // parseJsonText has already nulled the document; only the message is replaced here, so that it
    // names the file.
    return QvResult::failure(QvErrorKind::InvalidData, path + " is not valid JSON");
}
