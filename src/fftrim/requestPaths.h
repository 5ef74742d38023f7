#pragma once
// The paths, texts and member names of the trimming tool's request file as the JSON access layer
// reads them. cJSON ends a text at a NUL it decodes from "\u0000" and takes bytes that are not
// UTF-8 as they stand: a path would then name another file, a text stand for the text before its
// NUL and a member's name for another member ("OutputFile\u0000" would be read as "OutputFile").
// The file is also read whole, so that a path that is not a valid text (JsonDocument::isValidText)
// is refused, such a text is no text to the tool, and such a name no name it looks up.

#include <cstddef>
#include <string>

#include "core/JsonDocument.h"
#include "fftrim/processTrimRequest.h"

struct cJSON;

// The paths of one request file that are not valid texts, for the tool to refuse, and its texts
// and member names.
class RequestFilePaths {
public:
    // The request file's text, as the tool read it. A text the layer cannot read tells of no
    // path or name: the command checked the file with the layer before the tool runs.
    explicit RequestFilePaths(std::string text);

    // Goes over document (cJSON's reading of the same text) before the tool reads it: each member
    // whose name is not a valid text gets its name shown (JsonDocument::showText), which no key
    // the tool reads is spelled as; each text value that is not valid becomes a raw item printed
    // as the JSON string of its shown form, which the tool's readers take for a value of the
    // wrong kind ("The request has no text \"Action\".", "... is not integer.", no time mode).
    // The request's copy in the response shows both whole, as the messages show them. Throws
    // std::bad_alloc when no memory is left.
    void takeTextsWhole(cJSON* document) const;

    // "OutputJsonFile", shown, when it is not a valid text; else empty.
    std::string unusableResponsePath() const;
    // The request at index of the request array the tool runs ("TrimRequests", else "trims").
    UnusableRequestPaths request(std::size_t index) const;

private:
    JsonDocument m_document;
    bool m_read = false;
    const JsonValue* m_requests = nullptr;
};
