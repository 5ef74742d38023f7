#pragma once
// Checks and repairs of UTF-8 byte strings that come from outside (project XML, command files)
// before they reach text that must be valid UTF-8, such as JSON.

#include <string>
#include <string_view>

// True when every byte belongs to a well-formed UTF-8 sequence: no stray continuation byte, no
// cut sequence, no overlong form, no surrogate and nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The bytes with each ill-formed part replaced by U+FFFD, one per maximal ill-formed subpart (the
// usual practice, as ICU and the web's decoders do). Valid text comes back unchanged.
std::string toValidUtf8(std::string_view bytes);

// The bytes with each ill-formed part spelled in plain ASCII, so that a message shows what stood
// there and two such texts stay apart: the three bytes of a surrogate (what a JSON escape such as
// "\udc00" decodes to when it stands alone) as that escape, every other byte of an ill-formed part
// as "\xff". Valid text comes back unchanged.
std::string spellInvalidUtf8(std::string_view bytes);
