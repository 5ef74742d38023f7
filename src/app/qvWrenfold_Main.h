#pragma once

// The program's entry: identity, options, logger, then one command (or the settings
// window when there is no argument). Returns the process exit code.

#include <functional>

// Runs work and returns its result; an exception escaping it becomes a text and a line
// feed on standard error and the exit code 1 (std::exception), 2 (std::string) or 3.
int runCatchingExceptions(const std::function<int()>& work);

// argv holds UTF-8 arguments, element 0 the program path. Named after the Windows
// entry it stands for, which is also the function name its log line shows.
int wWinMain(int argc, char* argv[]);
