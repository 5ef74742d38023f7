#pragma once
// Where the program's own file lies.

#include <string>

// Folder of the running executable, ending with the path separator.
// When it cannot be found the result is one zero character, so any path built on it is empty as
// a C string and opening through it fails; the failure is logged at ERR.
std::wstring GetDylibParentFolderPath();

// The folder part of a module path, separator included; empty when there is no separator.
std::string getModuleParentFolder(const std::string& modulePath);
