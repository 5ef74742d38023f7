#include "platform/c_runtime.h"

#include <locale.h>
#include <stdlib.h>
#include <time.h>

namespace platform {

namespace {
locale_t classicLocale() {
    // Made once and never freed: the process keeps it until exit.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}
}  // namespace

double strtodClassic(const char* text, char** end) {
    const locale_t locale = classicLocale();
    if (locale == static_cast<locale_t>(0)) return strtod(text, end);
    return strtod_l(text, end, locale);
}

bool localTime(std::time_t when, std::tm& out) { return localtime_r(&when, &out) != nullptr; }

}  // namespace platform
