#include "prproj/prprojXML_WellFormedness.h"

#include "core/utf8Validity.h"

std::string_view xmlTextFault(std::string_view text) {
    if (!isValidUtf8(text)) return "is not valid UTF-8";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return "holds a control character";
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
        if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            static_cast<unsigned char>(text[i + 2]) >= 0xBE)
            return "holds a character XML forbids";
    }
    return {};
}
