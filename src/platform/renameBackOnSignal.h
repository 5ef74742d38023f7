#pragma once
// A file renamed aside for the length of a job (a clip's sidecar or RMD) must never stay under
// its temporary name: while it is guarded, a termination signal renames it back before the
// process ends with the signal. The rename is prepared here, so the handler only calls
// async-signal-safe functions.
//
//     guardRenamedAside(aside, original);   // before moving original to aside
//     ... move, work, putBackBeside(...) ...
//     unguardRenamedAside(aside);           // after moving it back
//
// Going back never replaces a file that took the original name meanwhile (the editor saved new
// settings): that newer file stays, and the one aside is kept beside it under an earlier name.

#include <cstddef>
#include <string>

namespace platform {

// Starts guarding: on a termination signal, aside is put back as putBackBeside does (nothing
// happens when aside does not exist then), and once it is out of its aside name the file record
// (when not empty), which says it was aside, is removed. False when the paths are too long, every
// slot is taken, or a termination signal's clean-up has begun; the file is then not guarded.
bool guardRenamedAside(const std::string& aside, const std::string& original, const std::string& record = {});
// Stops guarding aside.
void unguardRenamedAside(const std::string& aside);

// Moves aside back to original without replacing anything. When an entry has taken original's
// name, it stays, and aside is kept beside it under the first free one of
// "<original without extension>_earlier<extension>", "..._earlier-2<extension>" ... "-99", whose
// path goes into keptAs (keptAs is empty when the file went back under its own name). When the
// two names are one entry already (a move back through a link, cut short before the aside name
// went), only the aside name goes; when original is a link that leads to the file aside (one the
// user made back to it), the file goes back in place of that link. 0, or an errno value, the file
// then still aside (EEXIST: every name taken; ENAMETOOLONG: keptAs too small).
// Async-signal-safe.
int putBackBeside(const char* aside, const char* original, char* keptAs, std::size_t keptAsSize);

// putBackBeside for the moves of the run itself: one step for a termination signal (see
// TerminationStep), so that a clean-up that puts the file back on its own never finds it half-way
// (linked back under its name, the aside name not yet gone, where the file system cannot rename
// without replacing). ECANCELED, nothing moved, once a clean-up has begun: the clean-up puts back
// what it guards, and a later run the rest. A guarded file put back is known as back from then
// on: a termination signal before it is unguarded removes its record (see flushPutBack).
int putBackBesideAsOneStep(const char* aside, const char* original, char* keptAs, std::size_t keptAsSize);

// Flushes the way back of a file just put back at original (or beside it) to its device: the
// folder's new name, and on FUSE and network storage, where a folder's flush may not reach the
// driver, the file too. Its record may go once this is 0, so that a power cut or a pulled drive
// never keeps a record's removal and loses the move back. A file system that cannot flush counts
// as flushed; else the errno value.
int flushPutBack(const std::string& original);

// The names putBackBeside tries, in its order, for a file kept beside a newer one: for attempt 1
// "<original without extension>_earlier<extension>", then "..._earlier-<attempt><extension>" up to
// kEarlierNames. Written into out; false when it does not fit. Async-signal-safe.
inline constexpr int kEarlierNames = 99;
bool earlierName(const char* original, int attempt, char* out, std::size_t size);

// Whether the file aside is back under original already but for its aside name (the two cases
// above where putBackBeside only drops the aside name, or the link). Async-signal-safe.
bool isBackUnderItsName(const char* aside, const char* original);

}  // namespace platform
