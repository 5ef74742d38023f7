#pragma once
// The one opening of a file for reading in the POSIX layer, shared by InputFile, the whole-file
// read and the copies. For the platform's own sources only.

#include <sys/stat.h>

#include <string>

#include "platform/inputFile.h"

namespace platform {

// Opens a regular file for reading; folders (EISDIR) and other kinds (EINVAL) are refused, and
// what the rules refuse: a link (ELOOP), another user's file (EPERM). The open does not block (a
// FIFO would wait for a writer) and the kind is checked on the descriptor, so nothing can be
// swapped in between. A caller that reads only through the kernel's copy calls, which take no
// notice of the flag on a regular file, may keep the descriptor non-blocking.
int openRegularInput(const std::string& path, int& fd, struct stat& st, bool blocking = true,
                     const InputRules& rules = InputRules());
// Makes reads on the descriptor wait again.
void clearNonBlocking(int fd);

}  // namespace platform
