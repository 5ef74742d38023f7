// What a project XML must be for the program to read it and to write it back: the characters
// that XML text may hold, and the check of a whole document's markup as it streams by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Whether XML allows the character (by its code point) in a document.
bool isXmlCharacter(uint32_t code);

// Why `text` cannot be written into XML character data or an attribute value (empty when it can):
// bytes that are not UTF-8, a control character other than tab, line feed and carriage return,
// or U+FFFE / U+FFFF.
std::string_view xmlTextFault(std::string_view text);

// Checks an XML document given in pieces, one pass, as the bytes stream by: one root element,
// start and end tags that match, attributes (quoted, named once per tag, blank-separated),
// references (the five predefined entities and references to characters XML allows), comments,
// CDATA sections, processing instructions, a document type, and the XML declaration at the very
// start (after a UTF-8 byte-order mark), which may name only UTF-8, US-ASCII or ISO-8859-1. Nothing but
// blanks, comments and processing instructions before and after the root element, and no NUL
// byte anywhere. The text of character data, attribute values and comments is taken as it
// stands: projects written by older tools hold bytes that are not UTF-8 (read as U+FFFD) and
// control characters there, and they are read as they always were.
class XmlWellFormedness {
public:
    enum class Fault {
        None,
        NulByte,      // a NUL byte
        Markup,       // markup that is not XML (a wrong element closing among it), or text outside the root element
        Declaration,  // an XML declaration past the document's start, or one that names what it may not
        Unfinished,   // the document ends before its root element closes
    };

    // Character data inside the root element, references included, CDATA sections and markup
    // excluded: [from, to) in the bytes of one feed().
    struct TextRun {
        size_t from;
        size_t to;
    };

    // The next bytes of the document. With textRuns, the runs of character data among them are
    // appended to it, in order (a run cut by the end of the bytes goes on in the next feed).
    void feed(std::string_view bytes, std::vector<TextRun>* textRuns = nullptr);
    // The end of the document: the fault found, or Unfinished when the root element is not closed.
    Fault finish();
    Fault fault() const { return fault_; }
    // The line (from 1) where the fault lies: for a declaration, the line where it starts.
    size_t faultLine() const { return faultLine_; }

private:
    enum class State : uint8_t;
    enum class Where : uint8_t { Prolog, Root, Epilog };
    class Feed;  // one call of feed(): where it stands in its bytes

    // The attribute names of the start tag being read, each once: compared in turn while the tag
    // has a few, looked up in a hash set once it has many, so that a tag of thousands of
    // attributes costs as many lookups.
    class AttributeNames {
    public:
        void clear();
        // False when the tag has the name already.
        bool add(std::string_view name);

    private:
        std::string_view fewName(size_t index) const;

        std::string few_;                  // the first names, one after the other
        std::vector<uint32_t> fewStarts_;  // where each begins in few_
        std::unordered_set<std::string> many_;
    };

    void fail(Fault fault, std::string_view bytes, size_t at);
    // The names of the open elements, innermost last: a start tag opens one, its end tag or "/>"
    // closes it, and the document is in its epilog once the root closes.
    void openElement(std::string_view name);
    void closeElement();
    std::string_view lastOpenName() const;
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

    std::string openNames_;             // the names of the open elements, one after the other
    size_t namesSize_ = 0;              // the bytes of openNames_ they take
    std::vector<uint32_t> nameStarts_;  // where each begins in openNames_
    std::string name_;                  // the start of a name cut by the end of the bytes fed
    AttributeNames attributes_;
    std::string word_;  // a reference, the keyword after "<!", or the XML declaration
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
