// libFuzzer target: arbitrary bytes as a minidump through the summary. Every offset and size
// comes from the input; anything but a summary or an empty text (a crash, a sanitizer report,
// a hang) is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/minidumpSummary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool damaged = false;
    summarizeMinidump(std::string_view(reinterpret_cast<const char*>(data), size), &damaged);
    return 0;
}
