#pragma once
// Replacing one text by another in every line of a project XML (such as an old media folder by a
// new one), without reading the project model. Lines are split at line feeds; a carriage return
// before one stays in its line, and every written line ends with a line feed.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_Converter.h"

// Whether `search` and `replacement` can stand in a project XML: refused are bytes that are not
// UTF-8, a control character XML forbids (in the replacement any but tab), U+FFFE, U+FFFF and a
// character reference to a character XML forbids ("&#0;"). The error says which text and why.
QvResult checkReplacementText(std::string_view search, std::string_view replacement);

// A text as written into character data: "<" and ">" become "&lt;" and "&gt;", a "&" that starts
// no entity of the XML (amp, lt, gt, quot, apos) nor a character reference becomes "&amp;".
// Applying it twice changes nothing more.
std::string escapeCharacterData(std::string_view text);

// Copies xmlInPath to xmlOutPath (replaced) line by line, each occurrence of `search` in character
// data replaced by `replacement` escaped for it (escapeCharacterData); `search` is also found in
// its escaped form ("D:/Tom & Jerry" finds "D:/Tom &amp; Jerry"). Occurrences in markup (names,
// attributes, the XML declaration, comments, processing instructions, CDATA sections) or that cut
// a reference are left as they are and counted in one INFO line. With checkReversedSep, a search
// text holding "/" is also replaced with its "/" turned into "\" (in the replacement too), then
// one holding "\" with its "\" turned into "/". An empty search text changes nothing. Errors: a
// refused text (checkReplacementText, before any file is opened), "Impossible to open in XML
// Stream", "Impossible to open out XML Stream", "Impossible to read in XML Stream", "Impossible
// to write Output XML Stream", "XML is not well-formed at line <n>", "XML holds a NUL byte at
// line <n>" (the output is then incomplete).
QvResult replaceStringByAnother(const qvUtf8String& xmlInPath, const qvUtf8String& xmlOutPath,
                                const qvUtf8String& search, const qvUtf8String& replacement, bool checkReversedSep);
// The same into a stream, flushed at the end (the errors but the output's opening).
QvResult replaceStringByAnother(const qvUtf8String& xmlInPath, std::ostream& output, const qvUtf8String& search,
                                const qvUtf8String& replacement, bool checkReversedSep);

// replaceStringByAnother's line copy made in the inflate's own pass over the XML, as a reader of
// convertPrprojToXML: the copy is written as the inflate's markup check passes each block, so
// the XML is read and checked once. The same output, byte for byte, and the same log lines.
//
//     StringReplacementCopy copy(xmlOutPath, search, replacement, checkReversedSep);
//     QvResult result = convertPrprojToXML(projectPath, xmlInPath, copy);
//     if (!result.error) result = copy.finish();
class StringReplacementCopy final : public CheckedXmlReader {
public:
    // Opens the output, unless a text is refused; failures wait for finish().
    StringReplacementCopy(const qvUtf8String& xmlOutPath, const qvUtf8String& search, const qvUtf8String& replacement,
                          bool checkReversedSep);
    // The copy into a stream, flushed by finish(); its owner keeps what was written.
    StringReplacementCopy(std::ostream& output, const qvUtf8String& search, const qvUtf8String& replacement,
                          bool checkReversedSep);
    // A copy into a file, not finished (its inflate failed), removes what it wrote.
    ~StringReplacementCopy();
    StringReplacementCopy(const StringReplacementCopy&) = delete;
    StringReplacementCopy& operator=(const StringReplacementCopy&) = delete;

    void checked(std::string_view block, const std::vector<XmlWellFormedness::TextRun>& textRuns) override;
    // Once the inflate succeeded: the copy's last line written. Errors: a refused text,
    // "Impossible to open out XML Stream", "Impossible to write Output XML Stream".
    QvResult finish();

private:
    class Copy;

    qvUtf8String path_;
    QvResult refused_;
    std::unique_ptr<Copy> copy_;
    bool finished_ = false;
};
