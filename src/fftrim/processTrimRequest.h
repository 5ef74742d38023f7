#pragma once
// Runs one request of the trimming tool and appends its response element; also the readers of
// the request's keys.

#include <cstdint>
#include <string>

class DeclaredFiles;
struct cJSON;

// The paths of one request that are not valid texts (a NUL, bytes that are not UTF-8), shown by
// JsonDocument::showText; empty when usable. cJSON ends a text at a NUL and takes any bytes, so
// they are read whole from the request file (RequestFilePaths).
struct UnusableRequestPaths {
    std::string input;   // "InputFile", else "in_file"
    std::string output;  // "OutputFile", else "out_file"
};

// Appends {"Request": request, "Result": {...}} to responses and runs the request's action.
// Takes ownership of request. An Exception of the request ends only that request: its message
// becomes an "Error" member of "Result". A request whose output is responseFile is refused, and
// so is one whose output runFiles refuses (DeclaredFiles::checkWrite), when given. A request
// whose paths are not valid texts (`unusable`, read whole from the request file) is refused before its
// input is opened, as an input FFmpeg cannot open ("... AvError: Invalid argument") or an
// output that cannot be written.
void processTrimRequest(cJSON* request, cJSON* responses, const char* responseFile = nullptr,
                        DeclaredFiles* runFiles = nullptr, const UnusableRequestPaths& unusable = {});

// The first member named name, else the first member named alias (when given), else null.
const cJSON* lookupKey(const cJSON* object, const char* name, const char* alias);

// The member's text, or null when it is absent or not a text.
const char* readTextKey(const cJSON* object, const char* name, const char* alias);

// -1 when absent; a number truncated toward zero (saturated to 64 bits); a text of decimal
// digits only; -1 for any other text. Any other value throws "%s/%s is not integer.".
int64_t readIntegerKey(const cJSON* object, const char* name, const char* alias);

// -1.0 when absent; a number as is. Any other value throws "%s/%s is not double.".
double readNumberKey(const cJSON* object, const char* name);

// True when value begins with word, both lowered by the C library's tolower.
bool startsWithNoCase(const char* value, const char* word);
