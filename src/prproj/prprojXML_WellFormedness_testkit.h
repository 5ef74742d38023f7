// The markup check as it was before it read the usual tags in one go: a byte-at-a-time state
// machine over the same grammar, kept for the tests only, where the check must find what it finds on
// every input (the same fault, on the same line, and the same runs of character data).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8Validity.h"
#include "prproj/prprojXML_WellFormedness.h"

namespace markupReference {

class ReferenceWellFormedness {
public:
    using Fault = XmlWellFormedness::Fault;
    using TextRun = XmlWellFormedness::TextRun;

    // The next bytes of the document. With textRuns, the runs of character data among them are
    // appended to it, in order (a run cut by the end of the bytes goes on in the next feed).
    void feed(std::string_view bytes, std::vector<TextRun>* textRuns = nullptr);
    // The end of the document: the fault found, or Unfinished when the root element is not closed.
    Fault finish();
    Fault fault() const { return fault_; }
    // The line (from 1) where the fault lies.
    size_t faultLine() const { return faultLine_; }

private:
    enum class State : uint8_t;
    enum class Where : uint8_t { Prolog, Root, Epilog };
    class Feed;  // one call of feed(): where it stands in its bytes

    void fail(Fault fault, std::string_view bytes, size_t at);
    void closeElement();
    // Whether the name read is one: a name start, then UTF-8 (known to be when it is all ASCII).
    static bool endOfName(std::string_view name, bool ascii);
    bool referenceIsValid() const;
    bool declarationIsValid() const;
    bool bangWordIsValid();

    State state_{};
    Where where_ = Where::Prolog;
    Fault fault_ = Fault::None;
    size_t faultLine_ = 0;
    size_t declarationLine_ = 0;  // the line where the XML declaration being read starts
    uint64_t bytesFed_ = 0;
    size_t linesFed_ = 0;

    std::string openNames_;                  // the names of the open elements, one after the other
    std::vector<uint32_t> nameStarts_;       // where each begins in openNames_
    std::string name_;                       // the start of a name cut by the end of the bytes fed
    std::string attributes_;                 // the attribute names of the start tag being read
    std::vector<uint32_t> attributeStarts_;  // where each begins in attributes_
    std::string word_;                       // a reference, the keyword after "<!", or the XML declaration
    char quote_ = 0;
    bool referenceInValue_ = false;
    bool declaration_ = false;        // the processing instruction being read is the XML declaration
    bool anyEntityDeclared_ = false;  // a document type with an internal subset: any entity name goes
    bool doctypeSeen_ = false;
    bool declarationAllowed_ = false;  // the "<" being read is the document's first byte
    uint64_t bomLength_ = 0;
    int doctypeDepth_ = 0;
    uint8_t bracketsBefore_ = 0;  // "]" that end the character data read so far (at most 2)
};

using ByteTable = std::array<bool, 256>;

template <class Test>
constexpr ByteTable tableOf(Test test) {
    ByteTable table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = test(c);
    return table;
}

constexpr bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr ByteTable kBlank = tableOf([](int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
// Names are checked loosely past ASCII: any UTF-8 character other than ASCII may stand in them.
constexpr ByteTable kNameStart = tableOf([](int c) { return isLetter(c) || c == '_' || c == ':' || c >= 0x80; });
constexpr ByteTable kNameChar = tableOf([](int c) {
    return isLetter(c) || c == '_' || c == ':' || c >= 0x80 || (c >= '0' && c <= '9') || c == '.' || c == '-';
});

// The longest reference and XML declaration read; longer ones are not XML a project holds.
constexpr size_t kLongestReference = 32;
constexpr size_t kLongestDeclaration = 512;

inline std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

inline size_t span(const unsigned char* data, size_t at, size_t size, const ByteTable& table) {
    while (at < size && table[data[at]])
        ++at;
    return at;
}

constexpr ByteTable kTextStop = tableOf([](int c) { return c == '<' || c == '&' || c == '>' || c == 0; });
constexpr ByteTable kValueStop = tableOf([](int c) { return c == '<' || c == '&' || c == '"' || c == '\'' || c == 0; });

inline size_t firstOf(const unsigned char* data, size_t at, size_t size, const ByteTable& stops) {
    while (at < size && !stops[data[at]])
        ++at;
    return at;
}

struct NameRun {
    size_t end;
    bool ascii;
};

inline NameRun nameRun(const unsigned char* data, size_t at, size_t size) {
    bool ascii = true;
    for (; at < size && kNameChar[data[at]]; ++at)
        ascii = ascii && data[at] < 0x80;
    return {at, ascii};
}

// Reads the pseudo-attributes of the XML declaration, in their order.
class DeclarationReader {
public:
    explicit DeclarationReader(std::string_view body) : body_(body) {}

    // `name` = quoted value, after at least one blank; false when it is not there (nothing read).
    bool read(std::string_view name, std::string& value) {
        size_t at = at_;
        const size_t blanks = at;
        while (at < body_.size() && kBlank[static_cast<unsigned char>(body_[at])])
            ++at;
        if (at == blanks || body_.substr(at, name.size()) != name) return false;
        at += name.size();
        while (at < body_.size() && kBlank[static_cast<unsigned char>(body_[at])])
            ++at;
        if (at >= body_.size() || body_[at] != '=') return false;
        ++at;
        while (at < body_.size() && kBlank[static_cast<unsigned char>(body_[at])])
            ++at;
        if (at >= body_.size() || (body_[at] != '"' && body_[at] != '\'')) return false;
        const size_t close = body_.find(body_[at], at + 1);
        if (close == std::string_view::npos) return false;
        value = body_.substr(at + 1, close - at - 1);
        at_ = close + 1;
        return true;
    }
    bool atEnd() const {
        return std::all_of(body_.begin() + static_cast<std::ptrdiff_t>(at_), body_.end(),
                           [](char c) { return kBlank[static_cast<unsigned char>(c)]; });
    }

private:
    std::string_view body_;
    size_t at_ = 0;
};

enum class ReferenceWellFormedness::State : uint8_t {
    Start,  // nothing read: a byte-order mark may come
    Bom1,
    Bom2,
    Text,       // character data, or blanks outside the root element
    Reference,  // after "&", up to ";" (in text or in an attribute value)
    Open,       // after "<"
    StartName,
    TagBlank,  // blanks inside a start tag: an attribute, ">" or "/>"
    AfterValue,
    AttrName,
    BeforeEquals,
    BeforeQuote,
    Value,
    EmptyEnd,  // after the "/" of "/>"
    EndName,
    EndBlank,
    Bang,  // after "<!": "--", "[CDATA[" or "DOCTYPE"
    Comment,
    CommentDash,
    CommentDashes,
    CData,
    CDataBracket,
    CDataBrackets,
    PiTarget,
    PiBody,
    PiQuestion,
    Doctype,
};

inline void ReferenceWellFormedness::fail(Fault fault, std::string_view bytes, size_t at) {
    fault_ = fault;
    faultLine_ = linesFed_ + 1 + static_cast<size_t>(std::count(bytes.data(), bytes.data() + at, '\n'));
}

inline bool ReferenceWellFormedness::endOfName(std::string_view name, bool ascii) {
    if (name.empty() || !kNameStart[static_cast<unsigned char>(name.front())]) return false;
    return ascii || isValidUtf8(name);
}

inline void ReferenceWellFormedness::closeElement() {
    openNames_.resize(nameStarts_.back());
    nameStarts_.pop_back();
    if (nameStarts_.empty()) where_ = Where::Epilog;
}

inline bool ReferenceWellFormedness::referenceIsValid() const {
    const std::string_view ref = word_;
    if (ref.empty()) return false;
    if (ref[0] == '#') {
        const bool hex = ref.size() > 1 && ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t code = 0;
        for (char c : digits) {
            uint32_t digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
            code = code * (hex ? 16 : 10) + digit;
        }
        return isXmlCharacter(code);
    }
    if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") return true;
    if (!anyEntityDeclared_ || !kNameStart[static_cast<unsigned char>(ref[0])]) return false;
    return std::all_of(ref.begin(), ref.end(), [](char c) { return kNameChar[static_cast<unsigned char>(c)]; });
}

// version, then encoding and standalone, each optional; the bytes that follow are read as 8-bit
// text, which a 16- or 32-bit encoding cannot describe.
inline bool ReferenceWellFormedness::declarationIsValid() const {
    DeclarationReader reader(word_);
    std::string value;
    if (!reader.read("version", value) || value.empty()) return false;
    if (!std::all_of(value.begin(), value.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return false;
    if (reader.read("encoding", value)) {
        // The 8-bit encodings that every XML reader knows: any other name is not what the bytes are.
        const std::string name = lowered(value);
        if (name != "utf-8" && name != "utf8" && name != "us-ascii" && name != "ascii" && name != "iso-8859-1" &&
            name != "latin-1" && name != "latin1")
            return false;
    }
    if (reader.read("standalone", value) && value != "yes" && value != "no") return false;
    return reader.atEnd();
}

inline bool ReferenceWellFormedness::bangWordIsValid() {
    for (std::string_view keyword : {"--", "[CDATA[", "DOCTYPE"})
        if (keyword.starts_with(word_)) return true;
    return false;
}

// One call of feed(): its bytes, where the reading stands in them, and the character data being
// read. Each step reads on from the position in one part of the markup and returns false when it
// found a fault (recorded in the check). The steps are forced inline: together they are the
// per-byte loop of the check, as one function would be.
class ReferenceWellFormedness::Feed {
public:
    Feed(ReferenceWellFormedness& check, std::string_view bytes, std::vector<TextRun>* textRuns)
        : check_(check),
          bytes_(bytes),
          d_(reinterpret_cast<const unsigned char*>(bytes.data())),
          n_(bytes.size()),
          textRuns_(textRuns),
          textGoesOn_(check.state_ == State::Text) {
        const bool runGoesOn =
            check.where_ == Where::Root &&
            (check.state_ == State::Text || (check.state_ == State::Reference && !check.referenceInValue_));
        runStart_ = runGoesOn ? 0 : kNoRun;
    }

    // Every fault returns at once.
    [[gnu::always_inline]] void run() {
        while (i_ < n_) {
            const unsigned char c = d_[i_];
            if (c == 0) return check_.fail(Fault::NulByte, bytes_, i_);
            if (!step(c)) return;
        }
        if (runStart_ != kNoRun &&
            (check_.state_ == State::Text || (check_.state_ == State::Reference && !check_.referenceInValue_)))
            endRun(n_);
        if (check_.state_ == State::Text) check_.bracketsBefore_ = bracketsBefore(n_);
    }

private:
    static constexpr size_t kNoRun = std::string_view::npos;

    // Reads on in the current state, c being the byte at the position.
    [[gnu::always_inline]] bool step(unsigned char c) {
        switch (check_.state_) {
            case State::Start:
            case State::Bom1:
            case State::Bom2:
                return byteOrderMark(c);
            case State::Text:
                return text();
            case State::Reference:
                return reference(c);
            case State::Open:
                return open(c);
            case State::StartName:
                return startName();
            case State::TagBlank:
            case State::AfterValue:
                return insideStartTag(c);
            case State::AttrName:
                return attributeName();
            case State::BeforeEquals:
                return beforeEquals(c);
            case State::BeforeQuote:
                return beforeQuote(c);
            case State::Value:
                return value();
            case State::EmptyEnd:
                return emptyEnd(c);
            case State::EndName:
                return endName();
            case State::EndBlank:
                return endBlank(c);
            case State::Bang:
                return bang(c);
            case State::Comment:
            case State::CommentDash:
            case State::CommentDashes:
            case State::CData:
            case State::CDataBracket:
            case State::CDataBrackets:
                return commentOrCData(c);
            case State::PiTarget:
            case State::PiBody:
            case State::PiQuestion:
                return processingInstruction(c);
            case State::Doctype:
                return doctype(c);
        }
        return true;
    }

    [[gnu::always_inline]] void enterText(size_t next) {
        check_.state_ = State::Text;
        textBegin_ = next;
        textGoesOn_ = false;
        if (check_.where_ == Where::Root) runStart_ = next;
    }

    [[gnu::always_inline]] void endRun(size_t at) {
        if (runStart_ != kNoRun && textRuns_ != nullptr && at > runStart_) textRuns_->push_back({runStart_, at});
        runStart_ = kNoRun;
    }

    // The "]" right before `at` in the text being read, at most 2.
    [[gnu::always_inline]] uint8_t bracketsBefore(size_t at) const {
        uint8_t count = 0;
        while (count < 2 && at > textBegin_ && d_[at - 1] == ']') {
            ++count;
            --at;
        }
        if (count < 2 && at == 0 && textGoesOn_)
            count = static_cast<uint8_t>(std::min(2, count + check_.bracketsBefore_));
        return count;
    }

    [[gnu::always_inline]] bool markup(size_t at) {
        check_.fail(Fault::Markup, bytes_, at);
        return false;
    }

    // The XML declaration is not one: reported at the line where it starts.
    bool declarationFault() {
        check_.fault_ = Fault::Declaration;
        check_.faultLine_ = check_.declarationLine_;
        return false;
    }

    size_t lineFeedsBefore(size_t at) const {
        return static_cast<size_t>(std::count(bytes_.data(), bytes_.data() + at, '\n'));
    }

    // Reads a name up to the first byte that cannot stand in it: false when the bytes end first
    // (what was read waits in the check's nameRead_), else the whole name, read in place when it lies
    // in these bytes.
    [[gnu::always_inline]] bool readName() {
        const NameRun run = nameRun(d_, i_, n_);
        nameRead_ = bytes_.substr(i_, run.end - i_);
        nameIsAscii_ = run.ascii;
        i_ = run.end;
        if (i_ == n_ || !check_.name_.empty()) {
            check_.name_.append(nameRead_);
            nameRead_ = check_.name_;
            nameIsAscii_ = false;  // tested whole
        }
        return i_ < n_;
    }

    // Comments and CDATA sections end at a doubled mark ("--", "]]") and ">".
    [[gnu::always_inline]] void untilMark(char mark, State once) {
        while (i_ < n_ && d_[i_] != static_cast<unsigned char>(mark) && d_[i_] != 0)
            ++i_;
        if (i_ < n_ && d_[i_] == static_cast<unsigned char>(mark)) {
            check_.state_ = once;
            ++i_;
        }
    }

    [[gnu::always_inline]] void secondMark(char mark, State twice, State back) {
        if (d_[i_] == static_cast<unsigned char>(mark)) {
            check_.state_ = twice;
            ++i_;
        } else {
            check_.state_ = back;
        }
    }

    [[gnu::always_inline]] bool byteOrderMark(unsigned char c) {
        if (check_.state_ == State::Start) {
            if (c == 0xEF) {
                check_.state_ = State::Bom1;
                ++i_;
            } else {
                enterText(i_);
            }
        } else if (check_.state_ == State::Bom1) {
            if (c != 0xBB) return markup(i_);
            check_.state_ = State::Bom2;
            ++i_;
        } else {
            if (c != 0xBF) return markup(i_);
            check_.bomLength_ = 3;
            enterText(++i_);
        }
        return true;
    }

    // Character data inside the root element, blanks outside it, up to the next markup.
    [[gnu::always_inline]] bool text() {
        if (check_.where_ != Where::Root) {
            i_ = span(d_, i_, n_, kBlank);
            if (i_ == n_) return true;
            if (d_[i_] != '<') return d_[i_] == 0 || markup(i_);  // a NUL is reported by the loop
        } else {
            i_ = firstOf(d_, i_, n_, kTextStop);
            if (i_ == n_) return true;
        }
        // "<" first, the usual end of text: cheaper here than a switch, which compiles to a table.
        if (d_[i_] == '<') {
            endRun(i_);
            check_.declarationAllowed_ = check_.bytesFed_ + i_ == check_.bomLength_;
            check_.state_ = State::Open;
            ++i_;
            // The usual tags inside the root, "<Name" and "</Name", go straight to their name.
            if (i_ < n_ && check_.where_ == Where::Root) {
                if (kNameStart[d_[i_]]) {
                    check_.name_.clear();
                    check_.state_ = State::StartName;
                } else if (d_[i_] == '/') {
                    check_.name_.clear();
                    check_.state_ = State::EndName;
                    ++i_;
                }
            }
        } else if (d_[i_] == '&') {
            check_.state_ = State::Reference;
            check_.referenceInValue_ = false;
            check_.word_.clear();
            ++i_;
        } else if (d_[i_] == '>') {
            if (bracketsBefore(i_) == 2) return markup(i_);
            ++i_;
        }  // else a NUL, reported by the loop
        return true;
    }

    [[gnu::always_inline]] bool reference(unsigned char c) {
        if (c == ';') {
            if (!check_.referenceIsValid()) return markup(i_);
            ++i_;
            // Back in a value, or in the same text: the run goes on too.
            check_.state_ = check_.referenceInValue_ ? State::Value : State::Text;
        } else if (kNameChar[c] || c == '#') {
            if (check_.word_.size() == kLongestReference) return markup(i_);
            check_.word_ += static_cast<char>(c);
            ++i_;
        } else {
            return markup(i_);
        }
        return true;
    }

    // After "<": a start tag, an end tag, "<!" or "<?".
    [[gnu::always_inline]] bool open(unsigned char c) {
        if (kNameStart[c]) {
            if (check_.where_ == Where::Epilog) return markup(i_);
            check_.name_.clear();
            check_.state_ = State::StartName;
        } else if (c == '/') {
            if (check_.where_ != Where::Root) return markup(i_);
            check_.name_.clear();
            check_.state_ = State::EndName;
            ++i_;
        } else if (c == '!') {
            check_.word_.clear();
            check_.state_ = State::Bang;
            ++i_;
        } else if (c == '?') {
            check_.name_.clear();
            check_.state_ = State::PiTarget;
            ++i_;
        } else {
            return markup(i_);
        }
        return true;
    }

    [[gnu::always_inline]] bool startName() {
        if (!readName()) return true;
        if (!endOfName(nameRead_, nameIsAscii_)) return markup(i_);
        check_.nameStarts_.push_back(static_cast<uint32_t>(check_.openNames_.size()));
        check_.openNames_.append(nameRead_);
        check_.where_ = Where::Root;
        check_.attributes_.clear();
        check_.attributeStarts_.clear();
        if (d_[i_] == '>') {  // "<Name>"
            enterText(++i_);
            return true;
        }
        check_.state_ = State::AfterValue;  // the same choices as after a value
        return true;
    }

    // Blanks inside a start tag, or right after a value: an attribute, ">" or "/>".
    [[gnu::always_inline]] bool insideStartTag(unsigned char c) {
        if (kBlank[c]) {
            check_.state_ = State::TagBlank;
            i_ = span(d_, i_, n_, kBlank);
        } else if (c == '>') {
            enterText(++i_);
        } else if (c == '/') {
            check_.state_ = State::EmptyEnd;
            ++i_;
        } else if (check_.state_ == State::TagBlank && kNameStart[c]) {
            check_.name_.clear();
            check_.state_ = State::AttrName;
        } else {
            return markup(i_);
        }
        return true;
    }

    // An attribute: its name (once per tag), "=" and its quoted value.
    [[gnu::always_inline]] bool attributeName() {
        if (!readName()) return true;
        if (!endOfName(nameRead_, nameIsAscii_)) return markup(i_);
        const std::string_view seen = check_.attributes_;
        const std::vector<uint32_t>& starts = check_.attributeStarts_;
        for (size_t a = 0; a < starts.size(); ++a) {
            const size_t to = a + 1 < starts.size() ? starts[a + 1] : seen.size();
            if (seen.substr(starts[a], to - starts[a]) == nameRead_) return markup(i_);
        }
        check_.attributeStarts_.push_back(static_cast<uint32_t>(check_.attributes_.size()));
        check_.attributes_.append(nameRead_);
        check_.state_ = State::BeforeEquals;
        return true;
    }

    [[gnu::always_inline]] bool beforeEquals(unsigned char c) {
        if (kBlank[c]) {
            ++i_;
        } else if (c == '=') {
            check_.state_ = State::BeforeQuote;
            ++i_;
        } else {
            return markup(i_);
        }
        return true;
    }

    [[gnu::always_inline]] bool beforeQuote(unsigned char c) {
        if (kBlank[c]) {
            ++i_;
        } else if (c == '"' || c == '\'') {
            check_.quote_ = static_cast<char>(c);
            check_.state_ = State::Value;
            ++i_;
        } else {
            return markup(i_);
        }
        return true;
    }

    [[gnu::always_inline]] bool value() {
        i_ = firstOf(d_, i_, n_, kValueStop);
        if (i_ == n_) return true;
        if (d_[i_] == static_cast<unsigned char>(check_.quote_)) {
            check_.state_ = State::AfterValue;
        } else if (d_[i_] == '&') {
            check_.state_ = State::Reference;
            check_.referenceInValue_ = true;
            check_.word_.clear();
        } else if (d_[i_] == '<') {
            return markup(i_);
        } else if (d_[i_] == 0) {
            return true;  // reported by the loop
        }
        ++i_;  // the other quote is a character of the value
        return true;
    }

    // The ">" of "/>".
    [[gnu::always_inline]] bool emptyEnd(unsigned char c) {
        if (c != '>') return markup(i_);
        check_.closeElement();
        enterText(++i_);
        return true;
    }

    // The name of an end tag, after "</".
    [[gnu::always_inline]] bool endName() {
        if (!readName()) return true;
        // The open names were found sound when they opened: another name, sound or not, is a
        // wrong element closing, at the line of its end tag.
        if (!(std::string_view(check_.openNames_).substr(check_.nameStarts_.back()) == nameRead_)) return markup(i_);
        if (d_[i_] == '>') {  // the usual end tag, "</Name>"
            check_.closeElement();
            enterText(++i_);
            return true;
        }
        check_.state_ = State::EndBlank;
        return true;
    }

    // Blanks after the name of an end tag, up to ">".
    [[gnu::always_inline]] bool endBlank(unsigned char c) {
        if (kBlank[c]) {
            ++i_;
        } else if (c == '>') {
            check_.closeElement();
            enterText(++i_);
        } else {
            return markup(i_);
        }
        return true;
    }

    // After "<!": "--" opens a comment, "[CDATA[" a CDATA section, "DOCTYPE" the document type.
    [[gnu::always_inline]] bool bang(unsigned char c) {
        check_.word_ += static_cast<char>(c);
        ++i_;
        if (!check_.bangWordIsValid()) return markup(i_ - 1);
        if (check_.word_ == "--") {
            check_.state_ = State::Comment;
        } else if (check_.word_ == "[CDATA[") {
            if (check_.where_ != Where::Root) return markup(i_ - 1);
            endRun(i_);
            check_.state_ = State::CData;
        } else if (check_.word_ == "DOCTYPE") {
            if (check_.where_ != Where::Prolog || check_.doctypeSeen_) return markup(i_ - 1);
            check_.doctypeSeen_ = true;
            check_.doctypeDepth_ = 0;
            check_.quote_ = 0;
            check_.state_ = State::Doctype;
        }
        return true;
    }

    [[gnu::always_inline]] bool commentOrCData(unsigned char c) {
        switch (check_.state_) {
            case State::Comment:
                untilMark('-', State::CommentDash);
                return true;
            case State::CommentDash:
                secondMark('-', State::CommentDashes, State::Comment);
                return true;
            case State::CommentDashes:
                if (c != '>') return markup(i_);  // "--" inside a comment
                enterText(++i_);
                return true;
            case State::CData:
                untilMark(']', State::CDataBracket);
                return true;
            case State::CDataBracket:
                secondMark(']', State::CDataBrackets, State::CData);
                return true;
            default:  // CDataBrackets
                if (c == '>') {
                    enterText(++i_);
                } else if (c == ']') {
                    ++i_;
                } else {
                    check_.state_ = State::CData;
                }
                return true;
        }
    }

    // "<?", its target, its body up to "?>"; the body of the XML declaration is kept to be checked.
    [[gnu::always_inline]] bool processingInstruction(unsigned char c) {
        if (check_.state_ == State::PiTarget) {
            if (!readName()) return true;
            if (!endOfName(nameRead_, nameIsAscii_) || !(kBlank[d_[i_]] || d_[i_] == '?')) return markup(i_);
            check_.declaration_ = lowered(nameRead_) == "xml";
            if (check_.declaration_) {
                // Named by the line it starts on, where a fault of its own is reported.
                check_.declarationLine_ = check_.linesFed_ + 1 + lineFeedsBefore(i_);
                if (nameRead_ != "xml" || !check_.declarationAllowed_) return declarationFault();
            }
            check_.word_.clear();
            check_.state_ = State::PiBody;
            return true;
        }
        if (check_.state_ == State::PiBody) {
            const size_t from = i_;
            while (i_ < n_ && d_[i_] != '?' && d_[i_] != 0)
                ++i_;
            if (check_.declaration_) {
                if (check_.word_.size() + (i_ - from) > kLongestDeclaration) return declarationFault();
                check_.word_.append(bytes_.substr(from, i_ - from));
            }
            if (i_ < n_ && d_[i_] == '?') {
                check_.state_ = State::PiQuestion;
                ++i_;
            }
            return true;
        }
        if (c == '>') {
            if (check_.declaration_ && !check_.declarationIsValid()) return declarationFault();
            enterText(++i_);
        } else {
            if (check_.declaration_) check_.word_ += '?';
            check_.state_ = State::PiBody;
        }
        return true;
    }

    [[gnu::always_inline]] bool doctype(unsigned char c) {
        if (check_.quote_ != 0) {
            if (c == static_cast<unsigned char>(check_.quote_)) check_.quote_ = 0;
        } else if (c == '"' || c == '\'') {
            check_.quote_ = static_cast<char>(c);
        } else if (c == '[') {
            ++check_.doctypeDepth_;
            check_.anyEntityDeclared_ = true;
        } else if (c == ']') {
            if (--check_.doctypeDepth_ < 0) return markup(i_);
        } else if (c == '>' && check_.doctypeDepth_ == 0) {
            enterText(i_ + 1);
        }
        ++i_;
        return true;
    }

    ReferenceWellFormedness& check_;
    const std::string_view bytes_;
    const unsigned char* const d_;
    const size_t n_;
    std::vector<TextRun>* const textRuns_;
    size_t i_ = 0;
    size_t runStart_ = kNoRun;   // where the run of character data being read began in these bytes
    size_t textBegin_ = 0;       // where the text being read began in these bytes
    bool textGoesOn_;            // the text being read began in earlier bytes
    std::string_view nameRead_;  // the name read last
    bool nameIsAscii_ = false;
};

inline void ReferenceWellFormedness::feed(std::string_view bytes, std::vector<TextRun>* textRuns) {
    if (fault_ != Fault::None) return;
    Feed(*this, bytes, textRuns).run();
    if (fault_ != Fault::None) return;
    bytesFed_ += bytes.size();
    linesFed_ += static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

inline ReferenceWellFormedness::Fault ReferenceWellFormedness::finish() {
    if (fault_ == Fault::None && (where_ != Where::Epilog || state_ != State::Text)) {
        fault_ = Fault::Unfinished;
        faultLine_ = linesFed_ + 1;
    }
    return fault_;
}

}  // namespace markupReference
