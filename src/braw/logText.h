#pragma once
// Texts the manager's log lines and messages share.

#include <string>

// Control characters as \xNN, every other byte unchanged: what a log line shows of a text the
// SDK or a clip gave.
std::string escapedForLog(const std::string& text);
// A float as printf's "%f" prints it ("0.500000").
std::string floatText(float value);
