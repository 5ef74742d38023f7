/*
 * A streaming checker for whether a byte stream is well-formed XML, fed in chunks through feed and
 * closed with finish. feed runs a byte-level state machine whose state persists between calls, so
 * a tag, name, reference or declaration may be split anywhere. That state includes the partial
 * name in name_, the reference or declaration text in word_, and the open element names in
 * openNames_ with their offsets in nameStarts_. The first fault stops checking: fail records the
 * fault and its line, and later feed calls only track whether blanks follow a mismatched end tag.
 * finish turns that case, or an incomplete document, into Fault::Unfinished. feed can also report
 * the ranges of character data inside the root element as textRuns.
 */
#include "prproj/prprojXML_WellFormedness.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/ByteScan.h"
#include "core/utf8Validity.h"

namespace {

using ByteTable = std::array<bool, 256>;

// Builds a 256-entry table at compile time so each byte class costs one index; for example
// kBlank[' '] is true and kBlank['x'] false.
template <class Test>
constexpr ByteTable tableOf(Test test) {
    ByteTable table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = test(c);
    return table;
}

constexpr bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The four XML blank bytes; form feed and vertical tab are not among them.
constexpr ByteTable kBlank = tableOf([](int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
// Names are checked loosely past ASCII: any UTF-8 character other than ASCII may stand in them.
constexpr ByteTable kNameStart = tableOf([](int c) { return isLetter(c) || c == '_' || c == ':' || c >= 0x80; });
// Name characters add digits, '.' and '-' to the start set. So "a-1" is a name, while "1a" fails
// because '1' is not in kNameStart.
constexpr ByteTable kNameChar = tableOf([](int c) {
    return isLetter(c) || c == '_' || c == ':' || c >= 0x80 || (c >= '0' && c <= '9') || c == '.' || c == '-';
});

// The longest reference and XML declaration read; longer ones are not XML a project holds.
constexpr size_t kLongestReference = 32;
// A declaration body is gathered in word_ only up to this many bytes; PiBody faults past it.
constexpr size_t kLongestDeclaration = 512;

// Lowers ASCII letters only; bytes above 0x7F are left as they are.
std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Returns the first index at or after `at` whose byte is not in the table, or size. Over "  x"
// from 0 with kBlank it returns 2.
size_t span(const unsigned char* data, size_t at, size_t size, const ByteTable& table) {
    while (at < size && table[data[at]])
        ++at;
    return at;
}

// Reads the pseudo-attributes of the XML declaration, in their order.
class DeclarationReader {
public:
    // body_ is a view, so the text must outlive the reader; declarationIsValid builds it over
    // word_ and uses it within that call.
    explicit DeclarationReader(std::string_view body) : body_(body) {}

    // `name` = quoted value, after at least one blank; false when it is not there (nothing read).
    bool read(std::string_view name, std::string& value) {
        // Works on a local position and commits to at_ only on success. A failed read of an
        // optional name therefore leaves the reader where it was for the next name.
        size_t at = at_;
        const size_t blanks = at;
        while (at < body_.size() && kBlank[static_cast<unsigned char>(body_[at])])
            ++at;
        // A blank must precede the name. The body begins with the blank after "xml", as in "
        // version=\"1.0\"", and "version='1.0'encoding=..." fails at encoding.
        if (at == blanks || body_.substr(at, name.size()) != name) return false;
        at += name.size();
        while (at < body_.size() && kBlank[static_cast<unsigned char>(body_[at])])
            ++at;
        if (at >= body_.size() || body_[at] != '=') return false;
        ++at;
        while (at < body_.size() && kBlank[static_cast<unsigned char>(body_[at])])
            ++at;
        if (at >= body_.size() || (body_[at] != '"' && body_[at] != '\'')) return false;
        // The closing quote must be the same character as the opening one, so in 'a"b' the value
        // is a"b.
        const size_t close = body_.find(body_[at], at + 1);
        if (close == std::string_view::npos) return false;
        value = body_.substr(at + 1, close - at - 1);
        at_ = close + 1;
        return true;
    }
    // True when only blanks remain, so an unknown, repeated or misordered pseudo-attribute makes
    // the declaration invalid.
    bool atEnd() const {
        return std::all_of(body_.begin() + static_cast<std::ptrdiff_t>(at_), body_.end(),
                           [](char c) { return kBlank[static_cast<unsigned char>(c)]; });
    }

private:
    std::string_view body_;
    size_t at_ = 0;
};

}  // namespace

// The characters XML allows: tab, LF, CR and everything from 0x20 up, except the surrogates D800
// to DFFF, FFFE and FFFF, and anything above 10FFFF.
bool isXmlCharacter(uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Returns an empty view when the text is acceptable, else a short phrase describing the first
// fault. UTF-8 validity is checked first, so the byte tests below see whole sequences.
std::string_view xmlTextFault(std::string_view text) {
    if (!isValidUtf8(text)) return "is not valid UTF-8";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return "holds a control character";
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
        if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            static_cast<unsigned char>(text[i + 2]) >= 0xBE)
            return "holds a character XML forbids";
    }
    // An empty view means no fault.
    return {};
}

// The state names where feed stands when a chunk ends, so the next call resumes mid-construct.
// Bom1 and Bom2 follow the first and second byte-order-mark bytes. AfterValue follows a closing
// quote, and a blank is needed before another attribute. The Comment and CData triples count the
// dashes or brackets just seen.
enum class XmlWellFormedness::State : uint8_t {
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

void XmlWellFormedness::fail(Fault fault, std::string_view bytes, size_t at) {
    fault_ = fault;
    faultLine_ = linesFed_ + 1 + byteScan::count(bytes.data(), at, '\n');
}

// The first byte must be a start character. An ASCII name read in one piece needs no more
// checking, while any other name must also be valid UTF-8, since kNameStart lets every byte from
// 0x80 through.
bool XmlWellFormedness::endOfName(std::string_view name, bool ascii) {
    if (name.empty() || !kNameStart[static_cast<unsigned char>(name.front())]) return false;
    return ascii || isValidUtf8(name);
}

// openNames_ holds the open names end to end and nameStarts_ the offset of each. Truncating to the
// last offset drops the innermost name. Callers reach this only while where_ is Root, which holds
// while at least one name is open; when none remain, only the epilog may follow.
void XmlWellFormedness::closeElement() {
    openNames_.resize(nameStarts_.back());
    nameStarts_.pop_back();
    if (nameStarts_.empty()) where_ = Where::Epilog;
}

// word_ holds the text between "&" and ";". "#65" and "#x41" are numeric, and "#x" alone leaves no
// digits and fails. At most 8 digits keep the value within uint32_t. Only a lower-case 'x' starts
// hex, so "#X41" fails at 'X'.
bool XmlWellFormedness::referenceIsValid() const {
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
            // Example: "#x1F600" gives 0x1F600, which isXmlCharacter accepts, while "#0" gives 0,
            // which it rejects.
            code = code * (hex ? 16 : 10) + digit;
        }
        return isXmlCharacter(code);
    }
    if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") return true;
    // Names other than the five predefined ones pass only after a DOCTYPE with an internal subset.
    // They are then checked for name syntax alone, not against any declaration.
    if (!anyEntityDeclared_ || !kNameStart[static_cast<unsigned char>(ref[0])]) return false;
    return std::all_of(ref.begin(), ref.end(), [](char c) { return kNameChar[static_cast<unsigned char>(c)]; });
}

// version, then encoding and standalone, each optional; the bytes that follow are read as 8-bit
// text, which a 16- or 32-bit encoding cannot describe.
bool XmlWellFormedness::declarationIsValid() const {
    // word_ holds the bytes after the "xml" target up to "?>", with any inner '?' put back.
    DeclarationReader reader(word_);
    std::string value;
    // version is required, non-empty and made of digits and dots, so "1.0" passes and "v1" fails.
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
    // A present standalone value must be exactly "yes" or "no".
    if (reader.read("standalone", value) && value != "yes" && value != "no") return false;
    // The reader only moves forward, so "standalone" before "encoding" leaves encoding unread and
    // atEnd false.
    return reader.atEnd();
}

// word_ grows one byte at a time after "<!" and stays valid while it is a prefix of a keyword.
// "[CD" passes, and "-x" fails at the 'x'. The keywords start with different bytes, so at most one
// can match.
bool XmlWellFormedness::bangWordIsValid() {
    for (std::string_view keyword : {"--", "[CDATA[", "DOCTYPE"})
        if (keyword.starts_with(word_)) return true;
    return false;
}

void XmlWellFormedness::feed(std::string_view bytes, std::vector<TextRun>* textRuns) {
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    // After a fault nothing is checked any more. Only the blanks-after-mismatch flag is kept
    // current across later chunks, and once a non-blank byte clears it, it stays false.
    if (fault_ != Fault::None) {
        if (onlyBlanksSinceMismatch_) onlyBlanksSinceMismatch_ = span(d, 0, n, kBlank) == n;
        return;
    }
    constexpr size_t kNone = std::string_view::npos;
    // A text run open at the end of the last chunk goes on from offset 0 of this one. Runs exist
    // only inside the root, and a reference in text belongs to its run.
    const bool runGoesOn =
        where_ == Where::Root && (state_ == State::Text || (state_ == State::Reference && !referenceInValue_));
    size_t runStart = runGoesOn ? 0 : kNone;
    size_t textBegin = 0;  // where the text being read began in these bytes
    // True when the text began in an earlier chunk, so bracketsBefore may add the brackets
    // remembered from that chunk's end.
    bool textGoesOn = state_ == State::Text;
    // Switches to character data starting at `next`. Inside the root this also opens a new run
    // there.
    const auto enterText = [&](size_t next) {
        state_ = State::Text;
        textBegin = next;
        textGoesOn = false;
        if (where_ == Where::Root) runStart = next;
    };
    // Run offsets are relative to this chunk's bytes, and empty runs are dropped; "<a></a>"
    // reports none.
    const auto endRun = [&](size_t at) {
        if (runStart != kNone && textRuns != nullptr && at > runStart) textRuns->push_back({runStart, at});
        runStart = kNone;
    };
    // The "]" right before `at` in the text being read, at most 2.
    const auto bracketsBefore = [&](size_t at) {
        // Counts back toward textBegin to detect "]]>" in character data. If fewer than two were
        // found and the count reached the chunk start in text carried over, bracketsBefore_ is
        // added. A chunk ending "x]" followed by one starting "]>" gives 1 + 1 = 2.
        uint8_t count = 0;
        while (count < 2 && at > textBegin && d[at - 1] == ']') {
            ++count;
            --at;
        }
        if (count < 2 && at == 0 && textGoesOn) count = static_cast<uint8_t>(std::min(2, count + bracketsBefore_));
        return count;
    };
    const auto markup = [&](size_t at) { fail(Fault::Markup, bytes, at); };
    size_t i = 0;
    // Reads a name up to the first byte that cannot stand in it: false when the bytes end first
    // (what was read waits in name_), else the whole name, read in place when it lies in these bytes.
    std::string_view name;
    bool nameIsAscii = false;
    // Partial names collect in name_. When name_ already held a piece, or the chunk ends inside
    // the name, the pieces are joined and nameIsAscii is forced false, so endOfName tests the
    // joined name as UTF-8. A false return leaves the state unchanged to wait for more bytes.
    const auto readName = [&]() __attribute__((always_inline)) {
        const byteScan::NameRun run = byteScan::xmlNameRun(bytes.data(), i, n);
        name = bytes.substr(i, run.end - i);
        nameIsAscii = run.ascii;
        i = run.end;
        if (!name_.empty() || i == n) {
            name_.append(name);
            name = name_;
            nameIsAscii = false;  // tested whole
        }
        return i < n;
    };
    // Comments and CDATA sections end at a doubled mark ("--", "]]") and ">".
    const auto untilMark = [&](char mark, State once) {
        // Stops at NUL as well as at the mark, so the loop top reports it.
        while (i < n && d[i] != static_cast<unsigned char>(mark) && d[i] != 0)
            ++i;
        if (i < n && d[i] == static_cast<unsigned char>(mark)) {
            state_ = once;
            ++i;
        }
    };
    // On a mismatch the byte is not consumed: the state falls back and that byte is scanned again.
    // In a comment, "-x" returns to Comment, and the 'x' is read there.
    const auto secondMark = [&](char mark, State twice, State back) {
        if (d[i] == static_cast<unsigned char>(mark)) {
            state_ = twice;
            ++i;
        } else {
            state_ = back;
        }
    };

    // Every fault returns at once.
    while (i < n) {
        const unsigned char c = d[i];
        // NUL is checked before every state, which lets the scanning loops stop on it and leave it
        // to be reported here.
        if (c == 0) return fail(Fault::NulByte, bytes, i);
        switch (state_) {
            // Only the first byte of the stream can begin a byte-order mark. Anything else goes to
            // text without being consumed.
            case State::Start:
                if (c == 0xEF) {
                    state_ = State::Bom1;
                    ++i;
                } else {
                    enterText(i);
                }
                break;
            case State::Bom1:
                if (c != 0xBB) return markup(i);
                state_ = State::Bom2;
                ++i;
                break;
            case State::Bom2:
                if (c != 0xBF) return markup(i);
                // Recorded so that an XML declaration directly after the mark still counts as the
                // document start.
                bomLength_ = 3;
                enterText(++i);
                break;
            case State::Text:
                // Outside the root only blanks and markup may appear. Any other byte faults,
                // except NUL, which the loop top reports.
                if (where_ != Where::Root) {
                    i = span(d, i, n, kBlank);
                    if (i == n) break;
                    if (d[i] != '<') {
                        if (d[i] == 0) continue;
                        return markup(i);
                    }
                } else {
                    // Inside the root, the scan jumps to the next byte that needs a decision.
                    i = byteScan::firstOf<'<', '&', '>', '\0'>(bytes.data(), i, n);
                    if (i == n) break;
                }
                switch (d[i]) {
                    case '<':
                        endRun(i);
                        // The declaration is allowed only when this '<' is the first byte after
                        // any byte-order mark, for example at stream offset 3 after the mark.
                        declarationAllowed_ = bytesFed_ + i == bomLength_;
                        state_ = State::Open;
                        ++i;
                        // The usual tags inside the root, "<Name" and "</Name", go straight to their name.
                        if (i < n && where_ == Where::Root) {
                            if (kNameStart[d[i]]) {
                                name_.clear();
                                state_ = State::StartName;
                            } else if (d[i] == '/') {
                                name_.clear();
                                state_ = State::EndName;
                                ++i;
                            }
                        }
                        break;
                    case '&':
                        state_ = State::Reference;
                        referenceInValue_ = false;
                        word_.clear();
                        ++i;
                        break;
                    case '>':
                        // A '>' in text is allowed unless it ends "]]>".
                        if (bracketsBefore(i) == 2) return markup(i);
                        ++i;
                        break;
                    default:  // NUL, reported at the top
                        break;
                }
                break;
            case State::Reference:
                // Reference characters are gathered in word_ up to kLongestReference and judged as
                // a whole at ';'.
                if (c == ';') {
                    if (!referenceIsValid()) return markup(i);
                    ++i;
                    if (referenceInValue_) {
                        state_ = State::Value;
                    } else {
                        state_ = State::Text;  // the same text goes on: the run too
                    }
                } else if (kNameChar[c] || c == '#') {
                    if (word_.size() == kLongestReference) return markup(i);
                    word_ += static_cast<char>(c);
                    ++i;
                } else {
                    return markup(i);
                }
                break;
            case State::Open:
                // A second root element in the epilog faults, and an end tag is allowed only
                // inside the root. A name's first byte is not consumed here, so StartName reads
                // the whole name.
                if (kNameStart[c]) {
                    if (where_ == Where::Epilog) return markup(i);
                    name_.clear();
                    state_ = State::StartName;
                } else if (c == '/') {
                    if (where_ != Where::Root) return markup(i);
                    name_.clear();
                    state_ = State::EndName;
                    ++i;
                } else if (c == '!') {
                    word_.clear();
                    state_ = State::Bang;
                    ++i;
                } else if (c == '?') {
                    name_.clear();
                    state_ = State::PiTarget;
                    ++i;
                } else {
                    return markup(i);
                }
                break;
            case State::StartName:
                if (!readName()) break;
                if (!endOfName(name, nameIsAscii)) return markup(i);
                // The name is pushed onto the open stack and the attributes seen are reset for
                // this tag.
                nameStarts_.push_back(static_cast<uint32_t>(openNames_.size()));
                openNames_.append(name);
                where_ = Where::Root;
                attributes_.clear();
                attributeStarts_.clear();
                if (d[i] == '>') {  // "<Name>"
                    enterText(++i);
                    break;
                }
                state_ = State::AfterValue;  // the same choices as after a value
                break;
            case State::TagBlank:
            case State::AfterValue:
                // Blanks move to TagBlank, and a new attribute may start only from there. So
                // a="1"b="2" faults at b.
                if (kBlank[c]) {
                    state_ = State::TagBlank;
                    i = span(d, i, n, kBlank);
                } else if (c == '>') {
                    enterText(++i);
                } else if (c == '/') {
                    state_ = State::EmptyEnd;
                    ++i;
                } else if (state_ == State::TagBlank && kNameStart[c]) {
                    name_.clear();
                    state_ = State::AttrName;
                } else {
                    return markup(i);
                }
                break;
            case State::AttrName: {
                if (!readName()) break;
                if (!endOfName(name, nameIsAscii)) return markup(i);
                // Linear scan over this tag's attribute names. In <e a="1" a="2"> it faults just
                // after the second a.
                const std::string_view seen = attributes_;
                for (size_t a = 0; a < attributeStarts_.size(); ++a) {
                    const size_t to = a + 1 < attributeStarts_.size() ? attributeStarts_[a + 1] : seen.size();
                    if (seen.substr(attributeStarts_[a], to - attributeStarts_[a]) == name) return markup(i);
                }
                attributeStarts_.push_back(static_cast<uint32_t>(attributes_.size()));
                attributes_.append(name);
                state_ = State::BeforeEquals;
                break;
            }
            case State::BeforeEquals:
                if (kBlank[c]) {
                    ++i;
                } else if (c == '=') {
                    state_ = State::BeforeQuote;
                    ++i;
                } else {
                    return markup(i);
                }
                break;
            case State::BeforeQuote:
                if (kBlank[c]) {
                    ++i;
                } else if (c == '"' || c == '\'') {
                    quote_ = static_cast<char>(c);
                    state_ = State::Value;
                    ++i;
                } else {
                    return markup(i);
                }
                break;
            case State::Value:
                // Both quote kinds stop the scan; the one that did not open the value stays value
                // text. A '<' inside a value faults.
                i = byteScan::firstOf<'<', '&', '"', '\'', '\0'>(bytes.data(), i, n);
                if (i == n) break;
                if (d[i] == static_cast<unsigned char>(quote_)) {
                    state_ = State::AfterValue;
                } else if (d[i] == '&') {
                    state_ = State::Reference;
                    referenceInValue_ = true;
                    word_.clear();
                } else if (d[i] == '<') {
                    return markup(i);
                } else if (d[i] == 0) {
                    break;
                }
                ++i;  // the other quote is a character of the value
                break;
            case State::EmptyEnd:
                // "/>" closes the element StartName has just pushed.
                if (c != '>') return markup(i);
                closeElement();
                enterText(++i);
                break;
            case State::EndName:
                if (!readName()) break;
                // The open names were found sound when they opened.
                endNameMatches_ = std::string_view(openNames_).substr(nameStarts_.back()) == name;
                if (!endNameMatches_ && !endOfName(name, nameIsAscii)) return markup(i);
                if (endNameMatches_ && d[i] == '>') {  // the usual end tag, "</Name>"
                    closeElement();
                    enterText(++i);
                    break;
                }
                state_ = State::EndBlank;
                break;
            case State::EndBlank:
                // Blanks may come between the end name and '>'.
                if (kBlank[d[i]]) {
                    ++i;
                } else if (c == '>') {
                    if (!endNameMatches_) {
                        // A wrong element closes: when nothing but blanks follow, the document was
                        // cut before its own end.
                        markup(i);
                        onlyBlanksSinceMismatch_ = span(d, i + 1, n, kBlank) == n;
                        return;
                    }
                    closeElement();
                    enterText(++i);
                } else {
                    return markup(i);
                }
                break;
            case State::Bang:
                // A fault points at the byte that broke the keyword.
                word_ += static_cast<char>(c);
                ++i;
                if (!bangWordIsValid()) return markup(i - 1);
                if (word_ == "--") {
                    state_ = State::Comment;
                } else if (word_ == "[CDATA[") {
                    // CDATA sections are allowed only inside the root.
                    if (where_ != Where::Root) return markup(i - 1);
                    endRun(i);
                    state_ = State::CData;
                } else if (word_ == "DOCTYPE") {
                    // A DOCTYPE is allowed only in the prolog, and only once.
                    if (where_ != Where::Prolog || doctypeSeen_) return markup(i - 1);
                    doctypeSeen_ = true;
                    doctypeDepth_ = 0;
                    quote_ = 0;
                    state_ = State::Doctype;
                }
                break;
            case State::Comment:
                untilMark('-', State::CommentDash);
                break;
            case State::CommentDash:
                secondMark('-', State::CommentDashes, State::Comment);
                break;
            case State::CommentDashes:
                // "--" must be followed by '>', so "<!-- a -- b -->" faults at the space after the
                // inner dashes.
                if (c != '>') return markup(i);  // "--" inside a comment
                enterText(++i);
                break;
            case State::CData:
                untilMark(']', State::CDataBracket);
                break;
            case State::CDataBracket:
                secondMark(']', State::CDataBrackets, State::CData);
                break;
            // Extra ']' bytes keep this state, so "]]]>" still ends the section.
            case State::CDataBrackets:
                if (c == '>') {
                    enterText(++i);
                } else if (c == ']') {
                    ++i;
                } else {
                    state_ = State::CData;
                }
                break;
            // The target must be followed by a blank or '?'. "xml" in any letter case counts as a
            // declaration, and only lower-case "xml" at the document start is accepted. Other
            // instructions pass with their body unchecked.
            case State::PiTarget:
                if (!readName()) break;
                if (!endOfName(name, nameIsAscii) || !(kBlank[d[i]] || d[i] == '?')) return markup(i);
                declaration_ = lowered(name) == "xml";
                if (declaration_ && (name != "xml" || !declarationAllowed_)) return markup(i);
                word_.clear();
                state_ = State::PiBody;
                break;
            case State::PiBody: {
                // Only a declaration's body is kept.
                const size_t from = i;
                while (i < n && d[i] != '?' && d[i] != 0)
                    ++i;
                if (declaration_) {
                    if (word_.size() + (i - from) > kLongestDeclaration) return markup(i);
                    word_.append(bytes.substr(from, i - from));
                }
                if (i < n && d[i] == '?') {
                    state_ = State::PiQuestion;
                    ++i;
                }
                break;
            }
            case State::PiQuestion:
                // A '?' not followed by '>' is body text, and it is put back into word_ for a
                // declaration.
                if (c == '>') {
                    if (declaration_ && !declarationIsValid()) return markup(i);
                    enterText(++i);
                } else {
                    if (declaration_) word_ += '?';
                    state_ = State::PiBody;
                }
                break;
            case State::Doctype:
                // Quotes are tracked so that brackets and '>' inside literals are ignored. '['
                // opens an internal subset, and '>' ends the DOCTYPE only at depth 0. In <!DOCTYPE
                // r [<!ENTITY e "x">]> the '>' after "x" is at depth 1 and is passed over.
                if (quote_ != 0) {
                    if (c == static_cast<unsigned char>(quote_)) quote_ = 0;
                } else if (c == '"' || c == '\'') {
                    quote_ = static_cast<char>(c);
                } else if (c == '[') {
                    ++doctypeDepth_;
                    anyEntityDeclared_ = true;
                } else if (c == ']') {
                    if (--doctypeDepth_ < 0) return markup(i);
                } else if (c == '>' && doctypeDepth_ == 0) {
                    enterText(i + 1);
                }
                ++i;
                break;
        }
    }
    // An open run is closed at the chunk end; the next call carries it on through runGoesOn.
    if (runStart != kNone && (state_ == State::Text || (state_ == State::Reference && !referenceInValue_))) endRun(n);
    // Trailing brackets are remembered for a "]]>" split across chunks.
    if (state_ == State::Text) bracketsBefore_ = bracketsBefore(n);
    bytesFed_ += n;
    linesFed_ += byteScan::count(bytes.data(), n, '\n');
}

// Meant to be called after the last chunk. The document is complete only with the root closed
// (Epilog) and no construct left open (Text). Empty input leaves where_ in the prolog and gives
// Unfinished.
XmlWellFormedness::Fault XmlWellFormedness::finish() {
    // A mismatched end tag followed by nothing but blanks means the document was cut short, not
    // malformed.
    if (fault_ == Fault::Markup && onlyBlanksSinceMismatch_) fault_ = Fault::Unfinished;
    if (fault_ == Fault::None && (where_ != Where::Epilog || state_ != State::Text)) {
        fault_ = Fault::Unfinished;
        faultLine_ = linesFed_ + 1;
    }
    return fault_;
}
