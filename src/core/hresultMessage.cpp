/*
 * Turns a numeric result code into a message: a match in a fixed table gives that text, a code in
 * the IDispatch range gets a numbered text, and anything else is printed as hexadecimal. On builds
 * other than Windows the table also carries a separate numbering of COM codes.
 */
#include "core/hresultMessage.h"

#include <cstdint>
#include <cstdio>

namespace {

// One table row: the code as an unsigned 32-bit value and its text.
struct KnownCode {
    std::uint32_t code;
    const char* text;
};

// The Windows system texts of the codes our SDK and copy paths meet. Win32
// errors appear both bare and wrapped as HRESULTs (0x8007xxxx).
constexpr KnownCode kKnownCodes[] = {
    {0x00000000, "The operation completed successfully."},
    {0x00000001, "Incorrect function."},
    {0x00000002, "The system cannot find the file specified."},
    {0x00000003, "The system cannot find the path specified."},
    {0x00000005, "Access is denied."},
    {0x00000006, "The handle is invalid."},
    {0x00000008, "Not enough memory resources are available to process this command."},
    {0x0000000E, "Not enough memory resources are available to complete this operation."},
    {0x00000020, "The process cannot access the file because it is being used by another process."},
    {0x00000050, "The file exists."},
    {0x00000057, "The parameter is incorrect."},
    {0x00000070, "There is not enough space on the disk."},
    {0x0000007B, "The filename, directory name, or volume label syntax is incorrect."},
    {0x000000B7, "Cannot create a file when that file already exists."},
    {0x00000490, "Element not found."},
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80070002, "The system cannot find the file specified."},
    {0x80070003, "The system cannot find the path specified."},
    {0x80070005, "Access is denied."},
    {0x80070006, "The handle is invalid."},
    {0x8007000E, "Not enough memory resources are available to complete this operation."},
    {0x80070020, "The process cannot access the file because it is being used by another process."},
    {0x80070050, "The file exists."},
    {0x80070057, "The parameter is incorrect."},
    {0x80070070, "There is not enough space on the disk."},
    {0x8007007B, "The filename, directory name, or volume label syntax is incorrect."},
    {0x800700B7, "Cannot create a file when that file already exists."},
    {0x80070490, "Element not found."},
#ifndef _WIN32
    // The COM codes of SDK libraries for Linux, which number them apart from Windows.
    {0x80000001, "Not implemented"},
    {0x80000002, "Not enough memory resources are available to complete this operation."},
    {0x80000003, "The parameter is incorrect."},
    {0x80000004, "No such interface supported"},
    {0x80000005, "Invalid pointer"},
    {0x80000006, "The handle is invalid."},
    {0x80000007, "Operation aborted"},
    {0x80000008, "Unspecified error"},
    {0x80000009, "Access is denied."},
#endif
};

}  // namespace

qvUtf8String getHRESULTMessage(const HRESULT& code) {
    // Taken as unsigned so negative HRESULTs match the table's entries of 0x80000000 and above.
    const auto value = static_cast<std::uint32_t>(code);
    // A linear scan; the table's codes are all different, so row order gives no precedence.
    for (const KnownCode& known : kKnownCodes) {
        if (known.code == value) return qvUtf8String(known.text);
    }
    // 32 bytes hold the longest results: the unknown-code text is at most 24 characters, the
    // IDispatch one at most 22.
    char text[32];
    // Codes above 0x80040200 up to 0x8004FFFF are numbered from there, e.g. 0x80040205 gives
    // IDispatch error #5.
    if (value >= 0x80040201u && value <= 0x8004FFFFu) {
        std::snprintf(text, sizeof text, "IDispatch error #%u", static_cast<unsigned>(value - 0x80040200u));
    } else {
        // Uppercase hex without padding, e.g. 0x1234 gives Unknown error 0x1234.
        std::snprintf(text, sizeof text, "Unknown error 0x%X", static_cast<unsigned>(value));
    }
    return qvUtf8String(text);
}
