#pragma once
// Shared libraries loaded at run time by absolute path (never by a bare name, never through the
// loader's search path), once the file has passed the tests every library the program opens
// must pass.

#include <string>

namespace platform {

// An opened library; null when closed.
using LibraryHandle = void*;

// Opens the library at absolutePath with every symbol bound at once and kept local. Returns the
// handle, or null with the reason in error. Refused before the loader sees it: a relative path;
// anything but a regular file; a file or folder holding it that is writable by everyone or
// belongs to neither the current user nor root ("writable by everyone: <path>", "owned by user
// <uid>, neither us nor root: <path>"); a file that is not a complete shared library for this
// machine (platform/sharedObjectFile_posix.h), which the loader would map past its end and die
// on, or whose dynamic section cannot be read; a library it needs from its own folder (its run
// path "$ORIGIN", and theirs in turn) refused for one of these ("needed library <path> :
// <reason>"). Then the loader's own text. Each library is loaded through the open file that was
// checked ("/proc/self/fd/<n>", kept open while the library may stay loaded, and told as its
// path in texts and to dladdr): a file renamed over it meanwhile is not what is mapped. The
// libraries it needs from its own folder are loaded before it, each known by its SONAME; where
// that cannot serve (a needed library without the SONAME it is needed by, a run path relative to
// "$ORIGIN" other than the folder itself), the library is loaded by its path, which must still
// name the file that was checked ("changed while it was examined: <path>").
LibraryHandle openLibrary(const std::string& absolutePath, std::string& error);
// The address of the exported symbol, or null.
void* librarySymbol(LibraryHandle library, const char* name);
// Gives the handle back; the loader unloads the library when no other handle holds it.
void closeLibrary(LibraryHandle library);

// True when a library whose file name (without folder) is fileName is mapped into the process.
bool isLibraryLoaded(const std::string& fileName);

}  // namespace platform
