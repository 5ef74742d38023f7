#pragma once
// The paths and member names of the trimming tool's request file as the JSON access layer reads
// them. cJSON ends a text at a NUL it decodes from "\u0000", a path would then name another file
// and a member's name another member ("OutputFile\u0000" would be read as "OutputFile"): the file
// is also read whole, so that a path holding a NUL is refused and such a name is no name the tool
// looks up.

#include <cstddef>
#include <string>

#include "core/JsonDocument.h"
#include "fftrim/processTrimRequest.h"

struct cJSON;

// The paths of one request file that hold a NUL, for the tool to refuse, and its member names.
class RequestFilePaths {
public:
    // The request file's text, as the tool read it. A text the layer cannot read tells of no
    // path or name: the command checked the file with the layer before the tool runs.
    explicit RequestFilePaths(std::string text);

    // Gives each member of document (cJSON's reading of the same text) whose name holds a NUL its
    // whole name, each NUL shown as "\u0000" (JsonDocument::showWhole): no key the tool reads is
    // spelled so, and the request's copy in the response shows the name as it was sent. Throws
    // std::bad_alloc when no memory is left.
    void nameMembersWhole(cJSON* document) const;

    // "OutputJsonFile", when it holds a NUL; else empty.
    std::string unusableResponsePath() const;
    // The request at index of the request array the tool runs ("TrimRequests", else "trims").
    UnusableRequestPaths request(std::size_t index) const;

private:
    JsonDocument m_document;
    bool m_read = false;
    const JsonValue* m_requests = nullptr;
};
