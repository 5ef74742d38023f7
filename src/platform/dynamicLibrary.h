#pragma once
// Shared libraries loaded at run time by absolute path (never by a bare name, never through the
// loader's search path), and the trust test such a file must pass first.

#include <string>

namespace platform {

// An opened library; null when closed.
using LibraryHandle = void*;

// Opens the library at absolutePath with every symbol bound at once and kept local. Returns the
// handle, or null with the loader's text in error (a relative path is refused).
LibraryHandle openLibrary(const std::string& absolutePath, std::string& error);
// The address of the exported symbol, or null.
void* librarySymbol(LibraryHandle library, const char* name);
// Gives the handle back; the loader unloads the library when no other handle holds it.
void closeLibrary(LibraryHandle library);

// Empty when the regular file at path and the folder holding it may be loaded from: neither is
// writable by everyone, and each belongs to the current user or to root. Otherwise the reason.
std::string untrustedLibraryReason(const std::string& path);

// True when a library whose file name (without folder) is fileName is mapped into the process.
bool isLibraryLoaded(const std::string& fileName);

}  // namespace platform
