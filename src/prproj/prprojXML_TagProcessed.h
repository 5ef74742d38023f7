// The streaming reader of project XML: one pass over the file, line by line, handing the lines of
// the elements of interest to tag processors. With an open output stream the same pass writes
// every line back (as the callbacks left it) unless a callback drops it.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_Tools.h"

namespace platform {
class InputFile;
}  // namespace platform

class ProjectInfosXML;

// Called for every line of a watched element: the opening line with isBegin true, then each
// following line up to and including the closing line. `line` comes without its line feed and may
// be edited in place; setting removeLine keeps it out of the output. lineCounter is 0 on the
// opening line and otherwise left to the callback.
using TagCallback = std::function<void(const std::shared_ptr<ProjectInfosXML>& infos, int kind, qvUtf8String& line,
                                       const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine)>;

// A tag callback that only reads its lines: it gets each line with the places of its "<" noted
// (the reading pass notes them once to find the begin patterns), and the line is written out as
// it was read unless removeLine is set.
using TagLineReader = void (*)(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                               const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);

// One watched element kind (e.g. "<Media " ... "</Media>") with its callback and per-element state.
struct TagProcessed {
    int kind;
    bool inside = false;
    qvUtf8String currentObjectID;
    qvUtf8String beginPattern;
    qvUtf8String endPattern;
    qvUtf8String idPrefix;  // e.g. ObjectUID="
    qvUtf8String idSuffix;  // a double quote and one blank
    TagCallback callback;
    TagLineReader lineReader = nullptr;  // set for a processor that only reads: called instead of callback
    // The markers a line after the opening one must be able to hold for lineReader to be called
    // on it (see TagLine::MarkerSet); any line by default. With the end pattern added: most
    // inner lines hold none of these, and are taken at once.
    TagLine::MarkerSet readMarkers = TagLine::MarkerSet::anyLine();
    TagLine::MarkerSet readMarkersOrEnd = TagLine::MarkerSet::anyLine();
    int lineCounter = 0;
    std::shared_ptr<ProjectInfosXML> infos;

    TagProcessed(std::shared_ptr<ProjectInfosXML> infos, int kind, std::string_view beginPattern,
                 std::string_view endPattern, std::string_view idPrefix, std::string_view idSuffix,
                 TagCallback callback);
    // A processor that only reads its lines; its callback builds the TagLine and calls reader.
    // With innerLineMarkers, the lines after the opening one that hold none of them (see
    // TagLine::MarkerSet) are taken without calling reader, which must do nothing on such a line.
    TagProcessed(std::shared_ptr<ProjectInfosXML> infos, int kind, std::string_view beginPattern,
                 std::string_view endPattern, std::string_view idPrefix, std::string_view idSuffix,
                 TagLineReader reader, const TagLine::MarkerSet* innerLineMarkers = nullptr);

    // Offers one line to this processor; true when it takes the line. An opening line (begin
    // pattern, no "/>") whose identifier is empty is taken without a callback.
    bool update(qvUtf8String& line, bool& removeLine);

    // update() for a caller that has already tested the line: opensElement tells whether it holds
    // the begin pattern and no "/>".
    bool update(qvUtf8String& line, bool& removeLine, bool opensElement);

    // update() of a processor with a lineReader, on a line that is not copied, the end pattern
    // found from the line's "<". Inline: most lines are inner lines of an element, and the
    // opening and closing ones take the long way.
    bool update(const TagLine& line, bool& removeLine, bool opensElement) {
        return update(line, removeLine, opensElement, TagLine::Marker(endPattern));
    }

    // The same, the end pattern prepared once for many lines (`end`: a marker of endPattern).
    [[gnu::always_inline]] bool update(const TagLine& line, bool& removeLine, bool opensElement,
                                       const TagLine::Marker& end) {
        if (opensElement) return openOrClose(line, removeLine, true);
        if (!inside) return false;
        if (!line.mayHoldAny(readMarkersOrEnd)) return true;
        if (line.holds(end)) return openOrClose(line, removeLine, false);
        lineReader(infos, kind, line, currentObjectID, false, lineCounter, removeLine);
        return true;
    }

private:
    // update() of a line reader on the line that opens (opensElement) or closes its element.
    bool openOrClose(const TagLine& line, bool& removeLine, bool opensElement);
    // The steps of the lines that open and close the element, around the call of the processor.
    template <class Call>
    void begin(std::string_view text, const Call& call);
    template <class Call>
    void end(const Call& call);
};

// Reads `input` from its start (rewinding it on every call), split into lines on the calling
// thread when the file is small (see readPrProjXML). A line is offered to the processors
// when the previous line was taken, when it is shorter than 2 bytes, or when it starts with exactly
// one tab; the first processor in vector order that takes it wins. When `output` is open, every
// line not dropped is written followed by "\n". After every line, `progress` receives the read
// position divided by totalSize (-1 / totalSize after a last line without a line feed).
// Errors: the input not open, or a failed write to the output. Exceptions thrown by a callback
// pass through unchanged; a read error of the input throws std::ios_base::failure.
QvResult processPrProjXMLFile(platform::InputFile& input, float totalSize, std::ofstream& output,
                              std::vector<TagProcessed>& processors, std::function<void(float)> progress);
// The same into any output stream (null: none).
QvResult processPrProjXMLFile(platform::InputFile& input, float totalSize, std::ostream* output,
                              std::vector<TagProcessed>& processors, std::function<void(float)> progress);

// The same pass over any stream buffer, from where it stands: `position` receives the count of
// bytes read after a line (-1 after a last line without a line feed) and returns the next count
// it wants to receive: the lines that end before it are not reported (0: every line). `output`
// may be null. Without an output the input is read and split into lines ahead of the processors,
// on a thread of its own, until the pass returns; what reading it throws reaches the caller after
// the lines before. A pass with an output, or over an input whose sizeEstimate (bytes; negative:
// unknown) is below 4 MiB, reads and splits it on the calling thread instead, a block at a time:
// the same lines, positions and failures.
QvResult readPrProjXML(std::streambuf& input, std::ostream* output, std::vector<TagProcessed>& processors,
                       const std::function<long long(long long)>& position, long long sizeEstimate = -1);

// The counts of bytes read after each line the processors were handed, in line order (-1 after
// a last line without a line feed), a run of lines at a time: for a caller that keeps every
// position, one call per run instead of one per line.
using LinePositions = std::function<void(std::span<const long long> positions)>;

// readPrProjXML reporting its positions a run at a time. Every line's position is reported
// before the pass returns or throws, that of a line whose processor threw excepted.
QvResult readPrProjXML(std::streambuf& input, std::ostream* output, std::vector<TagProcessed>& processors,
                       const LinePositions& positions, long long sizeEstimate = -1);
