// What a project XML must be for the program to read it and to write it back: the characters
// that XML text may hold, and the check of a whole document's markup as it streams by.
#pragma once

#include <string_view>

// Why `text` cannot be written into XML character data or an attribute value (empty when it can):
// bytes that are not UTF-8, a control character other than tab, line feed and carriage return,
// or U+FFFE / U+FFFF.
std::string_view xmlTextFault(std::string_view text);
