/*
 * Tries two UTF-8 locales in turn, falling back to plain C.
 */
#include "core/commandLocale.h"

#include <clocale>

void setCommandLocale() {
    if (std::setlocale(LC_ALL, "en_US.UTF-8")) return;
    if (std::setlocale(LC_ALL, "C.UTF-8")) return;
    std::setlocale(LC_ALL, "C");
}
