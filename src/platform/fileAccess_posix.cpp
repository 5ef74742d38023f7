/*
 * Checks read permission for the process's real user, following links.
 */
#include "platform/fileAccess.h"

#include <unistd.h>

namespace platform {

bool isReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace platform
