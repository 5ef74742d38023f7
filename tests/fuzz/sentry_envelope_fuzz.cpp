// libFuzzer target: arbitrary bytes as a Sentry envelope: item headers, payload lengths, events
// and minidump attachments all come from the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/adobeCrashReports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string event;
    std::string summary;
    readSentryEnvelope(std::string_view(reinterpret_cast<const char*>(data), size), event, summary);
    return 0;
}
