#pragma once
// A file renamed aside for the length of a job (a clip's sidecar or RMD) must never stay under
// its temporary name: while it is guarded, a termination signal renames it back before the
// process ends with the signal. The rename is prepared here, so the handler only calls rename(),
// which is async-signal-safe.
//
//     guardRenamedAside(aside, original);   // before moving original to aside
//     ... move, work, move back ...
//     unguardRenamedAside(aside);           // after moving it back

#include <string>

namespace platform {

// Starts guarding: on a termination signal, aside is renamed to original (nothing happens when
// aside does not exist then), and once it is back the file record (when not empty), which says
// it was aside, is removed. False when the paths are too long or every slot is taken; the file
// is then not guarded.
bool guardRenamedAside(const std::string& aside, const std::string& original, const std::string& record = {});
// Stops guarding aside.
void unguardRenamedAside(const std::string& aside);

}  // namespace platform
