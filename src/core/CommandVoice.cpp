/*
 * Builds and prints the progress lines that commands write on standard output, and reports the
 * failures that end a command. progressLine turns the number into text through numberText, then
 * hands that text to progressLineText, which assembles the shape's pieces. reportFailure logs at
 * ERR, then writes the error text to standard error and returns the exit code it was given; the
 * three-argument overload passes one text as both.
 */
#include "core/CommandVoice.h"

#include <charconv>
#include <cmath>
#include <iostream>

#include "core/qvLogging.h"

namespace {

// Integer truncates towards zero, so 40.9 gives "40", and a NaN gives "0". Shortest6 uses the
// general format at 6 significant digits: 100/3 gives "33.3333" and 1e-7 gives "1e-07".
std::string numberText(ProgressNumber number, double value) {
    char digits[64];
    if (number == ProgressNumber::Integer) {
        const double whole = std::isnan(value) ? 0.0 : std::trunc(value);
        return std::to_string(static_cast<std::int64_t>(whole));
    }
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6).ptr;
    return std::string(digits, end);
}

}  // namespace

std::string progressLineText(const ProgressShape& shape, std::optional<std::int64_t> index, std::string_view value) {
    // A copy job prints one line per file: the line is put together in one allocation.
    char digits[24];
    // The index text stays empty when there is no index; 24 bytes hold any 64-bit integer with its
    // sign.
    const std::string_view indexText(
        digits, index ? static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, *index).ptr - digits) : 0);
    std::string line;
    // The reserve sums every piece plus one byte for the newline, so the appends below never grow
    // the buffer again.
    line.reserve(shape.open.size() + shape.indexKey.size() + indexText.size() + shape.separator.size() +
                 shape.valueKey.size() + value.size() + shape.close.size() + 1);
    line.append(shape.open);
    // The index key and the separator appear only with an index, so the compact shape's empty
    // strings never show up.
    if (index) line.append(shape.indexKey).append(indexText).append(shape.separator);
    line.append(shape.valueKey).append(value).append(shape.close).push_back('\n');
    return line;
}

std::string progressLine(const ProgressShape& shape, std::optional<std::int64_t> index, double value) {
    return progressLineText(shape, index, numberText(shape.number, value));
}

void printProgressLine(std::string_view line) { std::cout << line << std::flush; }

// Nothing adds a line end to errorText, so successive failures run together on standard error.
int reportFailure(const LogSource& source, int exitCode, std::string_view logText, std::string_view errorText) {
    QV_LOG_AS(qvLogLevels::ERR, source.unit, source.function, qvUtf8String(std::string(logText)));
    std::cerr << errorText << std::flush;
    return exitCode;
}

int reportFailure(const LogSource& source, int exitCode, std::string_view text) {
    return reportFailure(source, exitCode, text, text);
}
