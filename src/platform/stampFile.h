#pragma once
// Stamp files: empty files whose modification time records when something last happened.

#include <string>

namespace platform {

// Creates the file (mode 0666 less umask), or empties it when it exists, and sets its access and
// modification times to now. A link, folder or other non-regular entry at the path is refused
// (never written through, never blocking). 0 on success, else an errno value.
int touchStampFile(const std::string& path);

}  // namespace platform
