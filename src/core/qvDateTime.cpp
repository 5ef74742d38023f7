/*
 * Formats the current local time with one of two strftime layouts, one readable and one with a
 * date and time safe for file names. An unknown format or a failed conversion gives empty text.
 */
#include "core/qvDateTime.h"

#include <ctime>

#include "platform/c_runtime.h"

qvUtf8String getDateTimeNow(std::uint8_t format) {
    const char* layout = nullptr;
    switch (format) {
        case qvDateTimeFormats::READABLE:
            layout = "%Y-%m-%d %H:%M:%S";
            break;
        case qvDateTimeFormats::FILE_NAME:
            layout = "%Y-%m-%d_%H-%M-%S";
            break;
        default:
            return {};
    }
    std::tm local{};
    // A failure to convert to local time yields empty text rather than a partial date.
    if (!platform::localTime(std::time(nullptr), local)) return {};
    char buffer[64];
    // strftime returns 0 when the text does not fit. Both layouts produce 19 characters, well
    // within the 64-byte buffer.
    const std::size_t length = std::strftime(buffer, sizeof buffer, layout, &local);
    return qvUtf8String(buffer, length);
}
