#pragma once
// The files one run of a command reads and writes, named before it writes anything, so
// that no output lands on one of the run's inputs or on another of its outputs.
//
//     DeclaredFiles files;
//     files.reads(listPath, "media list");
//     if (QvResult refused = files.writes(outputPath, "output file"); refused.error) ...
//
// Two paths name the same file when they lead to one device and inode (hard links and
// links followed), or to one name in one folder however the folder is spelled, or, when
// the folder is missing, to one absolute text once "." and ".." parts and repeated
// separators are folded. What comes before a ".." is resolved first as the system goes
// through it (a link followed: "L/.." is the folder above where L leads, existing or not).
// Names are compared case-sensitively. A refused target is not remembered; the command
// reports the refusal as its own write error and writes nothing there. The cache entries of
// the project commands and their lock files (cacheEntries.h) are the program's own: no output
// may be one, under any of these spellings, except the entries a run declares it works
// through (worksThrough).
//
// A job writes many outputs into few folders: a folder that receives more than
// kOutputsLookedAt outputs is listed once, and a name it did not hold then counts as missing
// without another look. A copy meets an entry made there after the listing and checks it as an
// existing target (see FileSystem::copyFileWithProgress); other writers replace it by their
// rename, as one made just after a look would be. A command with a few outputs looks at each.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "platform/fileLock.h"
#include "platform/filesystem.h"

class DeclaredFiles {
public:
    // Whether outputs are refused for being one of the program's cache entries.
    enum class CacheEntries { Refused, LeftAlone };
    explicit DeclaredFiles(CacheEntries cacheEntries = CacheEntries::Refused) : m_cacheEntries(cacheEntries) {}

    // Outputs into one folder looked at one by one before the folder is listed.
    static constexpr size_t kOutputsLookedAt = 16;

    // A file the run reads; `role` names it in refusals ("media list"). Whether it exists; what
    // the look at it found goes to info when given, for callers that need its size.
    bool reads(const qvUtf8String& path, std::string_view role, platform::FileInfo* info = nullptr);

    // A file the run writes, the whole run's result or one item's output. Refused when it is
    // a file read or written so far ("<role> is the same file as the <other role> : <path>"),
    // one of the program's cache entries or their lock files (the same text, the entry's role
    // "Corrected XML of -replaceMediaAndFixPrproj", cacheEntryRole), or an existing file the
    // user may not write ("<role> cannot be written : <path> : " and
    // the system's reason), as writing into it would be. Accepted, it joins the written files.
    // A refusal is of kind Refused for the same file (systemError() EINVAL) and
    // PermissionDenied for the permission (systemError() the system's value), for commands
    // whose documented error is the system's text.
    // Outputs given one non-empty `content` (a copy's source) are the same bytes written again:
    // such a repeat of an earlier output is accepted. existed, when given, is told whether the
    // look at path (links followed) found a file, for writers that would look again.
    QvResult writes(const qvUtf8String& path, std::string_view role, std::string_view content = {},
                    bool* existed = nullptr);
    // writes for a results file of the run, the panel's answer, declared after the files the run
    // reads and once the command's other checks have passed: accepted, what an earlier run left
    // there goes at once, before any work, a regular file or a link as the write would replace
    // it (a device, a FIFO or a folder stays), so that a run that ends before its first write
    // leaves no earlier answer. A file that cannot go (its folder is not the user's to write)
    // refuses the results as one the user may not write (PermissionDenied).
    QvResult writesResult(const qvUtf8String& path, std::string_view role);
    // The same checks as writes, but the output does not join the written files: for outputs
    // that a later item may name again without a clash.
    QvResult checkWrite(const qvUtf8String& path, std::string_view role);
    // A file the run puts in place under a name it did not choose (an SDK names it), by a move
    // that never replaces anything: refused (kind Refused) only when it is one of the run's
    // results files, whose write would replace it ("<role> is the same file as the results file :
    // <path>"). Declares nothing.
    QvResult places(const qvUtf8String& path, std::string_view role);

    // A cache entry the run works through (see cacheEntryLock.h) and its lock file: the entry
    // written when the run locks it exclusively, else read; the lock file read, as an output
    // written over it would leave a waiting run locking a file no other run locks. The entry
    // is the run's own, not refused for being a cache entry. The refusal, if any.
    QvResult worksThrough(const qvUtf8String& entry, std::string_view role, platform::LockMode mode);

    // Room for `files` more declarations (reads and writes), made at once: a job that knows how
    // many files it will name spares the growth of its tables. Declares nothing.
    void expect(size_t files);

private:
    // A file by device and inode: an existing file, or a folder that holds names.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    struct IdentityHash {
        size_t operator()(const Identity& id) const noexcept;
    };
    // A name in a folder known by its number; a path whose folder is missing is known by its
    // whole folded text, under kNoFolder.
    struct NameKey {
        std::uint32_t folder = 0;
        std::string name;
        bool operator==(const NameKey&) const = default;
    };
    static constexpr std::uint32_t kNoFolder = 0;
    // The keys under which a path is known: its identity when it exists, and its name in its
    // folder (or its folded text); two paths sharing a key are one file.
    struct Keys {
        bool exists = false;
        Identity identity;
        NameKey name;
        std::uint64_t nameHash = 0;  // of name, taken once
        // Neither key belongs to a declared file, as a look just found: no need to look again.
        bool unseen = false;
    };
    struct Declared {
        Keys keys;
        std::uint32_t role = 0;  // index in m_roles
        std::string content;     // of an output, when given
        bool result = false;     // declared by writesResult
    };
    // The declared files under one kind of key, by the key's hash: one flat table with open
    // addressing, as a job of many files mostly looks for keys that are not there, and a probe
    // in one table misses the cache once where chained nodes miss it several times.
    class KeyIndex {
    public:
        // The first file whose key has this hash and passes `matches`, or npos.
        template <typename Matches>
        size_t find(std::uint64_t hash, const Matches& matches) const;
        // Files are added in declaration order; `hashOf(file)` rebuilds the table as it grows.
        template <typename HashOf>
        void add(std::uint64_t hash, size_t file, const HashOf& hashOf);
        // Room for `keys` keys in all without another rebuild.
        template <typename HashOf>
        void reserve(size_t keys, const HashOf& hashOf);

    private:
        // Rebuilds the table with at least `slots` slots, a power of two.
        template <typename HashOf>
        void grow(size_t slots, const HashOf& hashOf);
        void place(std::uint64_t hash, size_t file);
        std::vector<std::uint64_t> m_slots;  // hash bits above, file index + 1 below; 0: free
        size_t m_count = 0;
    };

    // The path folded as the system reaches it (physicalAbsolutePath), its folder resolved once
    // per spelling.
    std::string foldedPath(const std::string& path);
    // output: the path is one the run writes (see the folder listing above).
    Keys keysOf(const std::string& path, platform::FileInfo& info, bool output);
    // Whether an output's name was missing from its folder's listing; the folder is listed
    // after kOutputsLookedAt outputs.
    bool listedAsMissing(std::string_view folderText, const NameKey& name, std::uint64_t hash);
    // The number of the folder at a folded path, asked of the disk once per spelling;
    // kNoFolder when there is none. Two spellings of one folder get one number.
    std::uint32_t folderNumber(std::string_view foldedFolder);
    std::uint32_t roleNumber(std::string_view role);
    size_t findIdentity(const Identity& identity) const;
    size_t findName(const NameKey& name, std::uint64_t hash) const;
    // The index of the declared file behind one of the keys, or npos.
    size_t find(const Keys& keys) const;
    // ownEntry: a cache entry the run works through, which may be one of the program's.
    QvResult refusal(const qvUtf8String& path, std::string_view role, std::string_view content, Keys& keys,
                     bool* existed = nullptr, bool ownEntry = false);
    // The role of the program's cache entry that the keys name (cacheEntryRole), or "".
    std::string cacheEntryRoleOf(const Keys& keys);
    void remember(Keys&& keys, std::string_view role, std::string_view content = {});
    // The hash of the identity, or of the name, of the file at an index of m_files.
    auto identityHashOf() const;
    auto nameHashOf() const;

    std::vector<Declared> m_files;  // by declaration
    KeyIndex m_byIdentity;
    KeyIndex m_byName;
    std::unordered_map<std::string, std::uint32_t> m_folderSpellings;     // folded text to number
    std::unordered_map<Identity, std::uint32_t, IdentityHash> m_folders;  // identity to number
    std::string m_lastFolder;                                             // the folder asked last
    std::unordered_map<std::string, std::string> m_resolvedSpellings;     // folder spelling to path
    std::string m_lastSpelling;                                           // the spelling asked last
    std::string m_lastResolved;
    std::uint32_t m_lastFolderNumber = kNoFolder;
    std::vector<std::string> m_roles;  // the roles named so far, a few fixed texts
    // Per folder number: the outputs asked into it, and once listed, the hashes of its names.
    struct FolderNames {
        size_t outputs = 0;
        enum { NotYet, Listed, Unreadable } listing = NotYet;  // Unreadable: each name is looked at
        std::vector<std::uint64_t> nameHashes;                 // sorted
    };
    std::vector<FolderNames> m_folderNames;

    // The cache folder, looked at when the first output is declared.
    struct CacheFolder {
        bool looked = false;
        std::string text;  // folded; "" when it has no path (no home)
        std::uint32_t number = kNoFolder;
        std::uint64_t device = 0;
        // The entries there, listed when an existing output on its device is first met: a
        // hard link to one, or a symbolic link, names it from another folder.
        bool listed = false;
        std::vector<std::pair<Identity, std::string>> entries;  // with their roles
    };
    CacheEntries m_cacheEntries;
    CacheFolder m_cache;
};
