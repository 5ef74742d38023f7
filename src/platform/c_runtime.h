#pragma once
// C-library services whose result must not depend on the process locale or
// on the platform's thread-safety quirks.

#include <ctime>

namespace platform {

// strtod under the "C" locale: "." is the decimal point whatever
// setlocale() chose. Same contract as strtod (end, errno = ERANGE).
double strtodClassic(const char* text, char** end);

// Local time of `when`, thread-safe. False when the conversion fails.
bool localTime(std::time_t when, std::tm& out);

}  // namespace platform
