#pragma once
// The paths of the trimming tool's request file as the JSON access layer reads them. cJSON ends a
// text at a NUL it decodes from "\u0000", and the path would then name another file: each path
// of the file is also read whole, so that one holding a NUL is refused.

#include <cstddef>
#include <string>

#include "core/JsonDocument.h"
#include "fftrim/processTrimRequest.h"

// The paths of one request file that hold a NUL, for the tool to refuse.
class RequestFilePaths {
public:
    // The request file's text, as the tool read it. A text the layer cannot read tells of no
    // path: the command checked the file with the layer before the tool runs.
    explicit RequestFilePaths(std::string text);

    // "OutputJsonFile", when it holds a NUL; else empty.
    std::string unusableResponsePath() const;
    // The request at index of the request array the tool runs ("TrimRequests", else "trims").
    UnusableRequestPaths request(std::size_t index) const;

private:
    JsonDocument m_document;
    bool m_read = false;
    const JsonValue* m_requests = nullptr;
};
