#pragma once
// Questions about paths, folder listings, creating, copying, moving and
// removing files and folders, valid file names, file streams and whole-file
// reads and writes. Paths are UTF-8 texts, used as given. Nothing here logs:
// failures come back as a QvResult whose message the caller logs.
// Removal never follows symbolic links: a link is removed as a link.

#include <cstdint>
#include <fstream>
#include <ios>
#include <memory>
#include <optional>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "platform/filesystem.h"
#include "platform/inputFile.h"

// Access of a folder the program creates: FolderAccess::Private for the
// program's own folders (owner only), FolderAccess::Shared for the user's.
enum class FolderAccess { Shared, Private };

// ---- Queries ----
// A folder exists at the path (links followed).
bool isFolder(const qvUtf8String& path);
// A file or folder exists at the path.
bool pathExists(const qvUtf8String& path);
// The path's last component is a symbolic link (whether or not it leads anywhere).
bool isSymbolicLink(const qvUtf8String& path);
qvUtf8String getParentFolder(const qvUtf8String& path);
// The last component; a folder keeps its dot part, anything else loses its extension.
qvUtf8String getFileName(const qvUtf8String& path);
qvUtf8String getExtension(const qvUtf8String& path, bool toLower);
// Size in bytes; -1 when the path cannot be examined.
int64_t getFileSize(const qvUtf8String& path);
// Whether a new file can be created in the folder: a probe is made there and let go, and nothing
// of it outlives the run, however the run ends.
bool checkWritableFolder(const qvUtf8String& folder);

// ---- Listing ----
// Entries of the folder in system order; full paths (folder with a trailing
// separator, then the name) unless namesOnly. Empty when it cannot be listed,
// also for a symbolic link to a folder.
void listFolder(const qvUtf8String& folder, std::vector<qvUtf8String>& out, bool namesOnly);

// ---- Creation, copy, move, removal ----
// A failure carries the kind of the system's errno value, kept in systemError(); a copy or
// move onto the source itself is Refused, a source that is no regular file NotRegular.
QvResult createFolder(const qvUtf8String& path, FolderAccess access = FolderAccess::Shared);
QvResult createFolderRecursively(const qvUtf8String& path, FolderAccess access = FolderAccess::Shared);
// createFolderRecursively for the folder of an output that may not come about: the levels it
// made are added to `made`, outermost first, for removeFoldersMade to take away again. A level
// that is not a folder fails with ENOTDIR; made by someone else meanwhile, it is not counted.
// Until they are removed or kept, a termination signal removes them too, each while empty.
QvResult makeMissingFolders(const std::string& path, std::vector<std::string>& made);
// Removes the folders, innermost first, each only while it is empty, and forgets them. Those that
// hold something now (another job's files, where jobs share a folder) stay in `made`, in order,
// still removed by a termination signal while empty, for a later try or keepFoldersMade.
void removeFoldersMade(std::vector<std::string>& made);
// The output came about: the folders stay, and a signal no longer removes them.
void keepFoldersMade(std::vector<std::string>& made);
// Replaces an existing target file with a copy that keeps the source's permission bits and
// modification time, where the drive lets the user set them; a copy onto the source itself is
// refused. A failed copy leaves an existing target as it was.
QvResult simpleCopyFile(const qvUtf8String& from, const qvUtf8String& to);
// On success the file is at the target and no longer at the source. On
// failure the source and an existing target stay as they were.
QvResult moveFile(const qvUtf8String& from, const qvUtf8String& to);
// Removes a file or a symbolic link; a missing path is success, a folder a failure.
QvResult removeFile(const qvUtf8String& path);
// removeFile for a file the program writes as a result: only what a commit of AtomicFileWriter
// would replace goes (a regular file or a link); a device written in place (/dev/null), a FIFO
// or a folder stays, and that is success.
QvResult removeResultFile(const qvUtf8String& path);
// The entry at the path itself (a link as the link), held so that no other entry can pass for it
// (see platform::HeldEntry); none when nothing is there or it cannot be held.
std::shared_ptr<const platform::HeldEntry> entryAt(const qvUtf8String& path);
QvResult removeEmptyFolder(const qvUtf8String& folder);
// Removes the content of the folder (and the folder with removeSelf), at most
// 50 levels below depth 0; stops at the first failure.
QvResult removeFolderRecursif(const qvUtf8String& folder, int depth, bool removeSelf);
// Empties the folder and keeps it; a missing path is success.
QvResult cleanFolder(const qvUtf8String& folder);

// ---- Names ----
// The name without what a file name may not hold on any system the program
// runs on; never empty and never a bare reserved device name.
qvUtf8String makeValidFileName(const qvUtf8String& name);

// ---- Streams and whole files ----
// Binds the stream to the file (mode plus out); a folder is refused. Callers
// test is_open(). Input goes through readWholeFile and openInputFile below.
void openOutputFileStream(std::ofstream& stream, const qvUtf8String& path, const std::ios_base::openmode& mode);
// Largest JSON input the program reads (options, requests, lists, command
// files): a bigger one counts as unreadable.
constexpr int64_t kMaxJsonInputSize = int64_t(1) << 30;
// ---- Reading ----
// The one way the program reads a file: only a regular file, opened without
// blocking and checked on its descriptor, so a FIFO, a device or a folder fails
// at once instead of hanging; rules may also refuse a link or another user's
// file. Failure kinds: NotFound; NotRegular (a folder, FIFO or device, or a
// link the rules refuse); TooLarge (more than maxSize bytes); Refused (another
// user's file the rules refuse); PermissionDenied; IO. The errno value stays in
// systemError(); the message is "Impossible to read <path> : <reason>".
// The whole content; out is left as it was on a failure.
QvResult readWholeFile(const qvUtf8String& path, std::string& out, int64_t maxSize = kMaxJsonInputSize,
                       const platform::InputRules& rules = platform::InputRules());
// The streaming form: the file opened for reading.
QvResult openInputFile(const qvUtf8String& path, platform::InputFile& file,
                       const platform::InputRules& rules = platform::InputRules());
// Replaces the file's content through an AtomicFileWriter, so a failure leaves
// the previous file untouched: "Can't open output file stream" when the new file
// cannot be made (a folder at path is NotRegular, a missing folder NotFound),
// else "Can't write output file stream : <reason>"; the kind is the errno value's.
QvResult writeFileContent(const qvUtf8String& path, const qvUtf8String& text);

// ---- Identity ----
// Whether two paths name one file, so that a command never writes over its own
// input: the device and inode when a path exists; otherwise its folder's device
// and inode with the file name, or, when the folder is missing too, the
// absolute path with "." and ".." parts and repeated separators folded.
// Names are compared case-sensitively.
bool isSameFile(const qvUtf8String& first, const qvUtf8String& second);
// The absolute path (the working folder before a relative one) with "." and ".."
// parts and repeated separators folded, without asking the disk; both separators
// count, "/" joins the result.
std::string foldedAbsolutePath(const std::string& path);
// The absolute path that the system reaches, folded: the longest part of the path up to its last
// ".." that exists is resolved first (links followed, as the system goes through them), then the
// rest is folded as foldedAbsolutePath folds. A path without ".." is folded as text: "L/.." is the
// folder above where the link L leads, never the folder holding L.
std::string physicalAbsolutePath(const std::string& path);
// The path that a write through `path` reaches, into target: a symbolic link there followed, link
// after link, to the path it leads to, which need not exist (physicalAbsolutePath); the path itself
// when it is no link. Error: a path the system refuses for its links, as it counts them over the
// whole path (those of its folders too): more than it follows (40), or a loop: "Cannot open <path>
// : Too many levels of symbolic links" (kind NotRegular, systemError() ELOOP), target left as it
// was.
QvResult writeThroughTarget(const qvUtf8String& path, qvUtf8String& target);

// ---- Desktop ----
QvResult getDocumentsFolder(qvUtf8String& out);
// Shows the item selected in the file manager (or at least its folder);
// does nothing when neither the item nor its folder exists.
void revealInExplorer(const qvUtf8String& path);
