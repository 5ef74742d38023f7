#pragma once
// Whether a file holds a shared library that the dynamic loader can map whole. The loader maps
// each segment straight from the file: a copy cut short (a half-finished copy or update) maps
// pages past the end of the file, and the first touch of one kills the process with SIGBUS inside
// the loader, before it could report anything. So every library is checked first. For the
// platform's own sources only (platform::openLibrary).

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Empty when the open regular file `descriptor` of `size` bytes starts with an ELF header of the
// class, byte order and machine of the running program, is a shared object, and holds its whole
// program header table and, for each program header, the bytes it names (offset plus file size
// within `size`). Otherwise the reason, such as
//     "incomplete file: 100000 bytes, segment 0 needs 3383344 bytes from byte 0"
//     "built for another machine: ELF class 1, byte order 1, machine 3 (this program: 2, 1, 62)"
// Reads with pread: the descriptor's offset is left as it was.
std::string damagedSharedObjectReason(int descriptor, std::int64_t size);

// What the loader reads in a library's dynamic section to find the libraries it needs.
struct SharedObjectLinks {
    std::string soname;                   // DT_SONAME; empty without one
    std::vector<std::string> needed;      // DT_NEEDED, in order
    std::vector<std::string> searchPath;  // DT_RUNPATH's folders, else DT_RPATH's, as written ("$ORIGIN")
};

// The links of a file that damagedSharedObjectReason accepted: empty with links filled (left
// empty without a dynamic section), else why the dynamic section cannot be read, such as
//     "damaged dynamic section: string table of 300 bytes at address 4096 outside the file's segments"
// Every offset is checked against the file and bounded before it is read; nothing is mapped.
std::string readSharedObjectLinks(int descriptor, std::int64_t size, SharedObjectLinks& links);

}  // namespace platform
