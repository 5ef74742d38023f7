#pragma once
// How a command speaks to the panel besides its result files: progress lines on standard
// output, each command in its own documented shape, and a failure as one log line, one text
// on standard error and the exit code, always together.
//
//     printProgressLine(progressLine(kIndexedProgress, index, percent));
//     return reportFailure(QV_LOG_SOURCE("command_trim"), 2, text);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How the value of a progress line is printed.
enum class ProgressNumber {
    Shortest6,  // like a stream prints a double: at most 6 significant digits, no trailing zeros
    Integer,    // a whole number, truncated towards zero
};

// One command's progress line: open, the index member (when the line has one), separator,
// the value member, close and a newline.
struct ProgressShape {
    std::string_view open;
    std::string_view indexKey;  // printed before the index; unused for a line without one
    std::string_view separator;
    std::string_view valueKey;
    std::string_view close;
    ProgressNumber number;
};

// <<{"currentFileIndex": 2,"progress": 37.5}>>  (copies, camera-RAW trims, clip metadata)
inline constexpr ProgressShape kIndexedProgress{
    "<<{", "\"currentFileIndex\": ", ",", "\"progress\": ", "}>>", ProgressNumber::Shortest6};
// <<{"progress":0.25}>>  (project analysis)
inline constexpr ProgressShape kCompactProgress{"<<{", "", "", "\"progress\":", "}>>", ProgressNumber::Shortest6};
// {{"currentFileIndex": 1, "progress": 40}}  (stream trims)
inline constexpr ProgressShape kBracedProgress{
    "{{", "\"currentFileIndex\": ", ", ", "\"progress\": ", "}}", ProgressNumber::Integer};

// The line for the value, with its newline; no index member when index is empty.
std::string progressLine(const ProgressShape& shape, std::optional<std::int64_t> index, double value);
// The same with the value's text given as it stands ("0.0", "1.0").
std::string progressLineText(const ProgressShape& shape, std::optional<std::int64_t> index, std::string_view value);
// Writes the line on standard output and flushes it at once: the panel reads it as it comes.
void printProgressLine(std::string_view line);

// Where a command's log lines come from, as their log columns show it: a source unit (a
// path; its folder and extension are dropped) and a function name.
struct LogSource {
    const char* unit;
    const char* function;
};
// This file, under the command's documented function name.
#define QV_LOG_SOURCE(function) (LogSource{__FILE__, (function)})

// A failure that ends the command: logText at ERR, errorText on standard error without a
// line end (flushed); returns exitCode for the handler to return.
int reportFailure(const LogSource& source, int exitCode, std::string_view logText, std::string_view errorText);
// The same text on both.
int reportFailure(const LogSource& source, int exitCode, std::string_view text);
