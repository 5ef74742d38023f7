#pragma once
// The C locale of the project commands.

// Sets every category to "en_US.UTF-8", else "C.UTF-8", else "C", silently. Nothing the program
// prints or parses depends on it: numbers go through locale-free conversions.
void setCommandLocale();
