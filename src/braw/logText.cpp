/*
 * Text helpers for log lines: control characters escaped, and floats printed the "%f" way.
 */
#include "braw/logText.h"

#include <cstdio>

std::string escapedForLog(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // For example, a newline becomes "\x0A"; bytes from 0x80 up pass unchanged, so UTF-8 text
        // survives.
        if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string floatText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}
