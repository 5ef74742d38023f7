/*
 * Keeps every file a run declares in m_files, in declaration order, indexed under two keys: the
 * device and inode of an existing file, and its name within a numbered folder. Writes go through
 * refusal, which builds the keys with keysOf and looks them up with find. It then checks the
 * program's cache entries and the user's write permission; only after that does remember add the
 * file. Folder numbers, resolved spellings, folder listings and the cache folder are each worked
 * out once and kept for the object's life. The first file declared under a key stays the one found
 * by it.
 */
#include "core/DeclaredFiles.h"

#include <algorithm>
#include <cerrno>
#include <functional>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/cacheEntries.h"
#include "core/cacheEntryLock.h"
#include "platform/filesystem.h"

// Device bits are folded in both high and low, so equal inodes on two devices land apart; the
// multiplication spreads the bits that the slot mask later keeps.
size_t DeclaredFiles::IdentityHash::operator()(const Identity& id) const noexcept {
    // Inodes of one device are dense: spread them before the table takes its modulo.
    return static_cast<size_t>((id.inode ^ (id.device << 40) ^ (id.device >> 24)) * 0x9E3779B97F4A7C15ull);
}

namespace {

// The folder number is mixed in so that one name in two folders hashes apart; listings hash their
// names the same way, so their hashes compare directly with a key's.
std::uint64_t nameHash(std::uint32_t folder, std::string_view name) {
    return std::hash<std::string_view>()(name) ^ (static_cast<std::uint64_t>(folder) * 0x9E3779B97F4A7C15ull);
}

// A slot keeps the file index plus one in these low 32 bits and the hash's upper 32 bits above
// them, so a zero slot is free.
constexpr std::uint64_t kFileBits = 0xFFFFFFFFull;

QvResult sameFile(std::string_view role, std::string_view other, const qvUtf8String& path) {
    return QvResult::systemFailure(
        QvErrorKind::Refused, EINVAL,
        std::string(role) + " is the same file as the " + std::string(other) + " : " + path.toStdString());
}

// A refusal for the permission, whose system text some commands report as their own.
QvResult cannotBeWritten(std::string_view role, const qvUtf8String& path, int error) {
    return QvResult::systemFailure(
        QvErrorKind::PermissionDenied, error,
        std::string(role) + " cannot be written : " + path.toStdString() + " : " + platform::errorText(error));
}

}  // namespace

// Probes linearly from the hash's low bits; nothing is ever removed, so the first free slot ends
// the search. The table is at most half full, so a free slot is always reached.
template <typename Matches>
size_t DeclaredFiles::KeyIndex::find(std::uint64_t hash, const Matches& matches) const {
    if (m_slots.empty()) return std::string::npos;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint64_t slot = m_slots[at];
        if (slot == 0) return std::string::npos;
        const size_t file = static_cast<size_t>(slot & kFileBits) - 1;
        // Only the upper hash bits are stored; they filter cheaply before matches compares the
        // real key in m_files.
        if ((slot & ~kFileBits) == (hash & ~kFileBits) && matches(file)) return file;
    }
}

// Needs a power-of-two table with a free slot, which add and grow keep.
void DeclaredFiles::KeyIndex::place(std::uint64_t hash, size_t file) {
    const size_t mask = m_slots.size() - 1;
    size_t at = hash & mask;
    while (m_slots[at] != 0)
        at = (at + 1) & mask;
    m_slots[at] = (hash & ~kFileBits) | (static_cast<std::uint64_t>(file) + 1);
}

template <typename HashOf>
void DeclaredFiles::KeyIndex::grow(size_t slots, const HashOf& hashOf) {
    // Never below 64 slots, doubling until the request is met. Example: 64 slots asked for 200
    // become 128, then 256.
    size_t size = std::max<size_t>(64, m_slots.size());
    while (size < slots)
        size *= 2;
    std::vector<std::uint64_t> old(size, 0);
    old.swap(m_slots);
    // Slots keep only the upper hash bits, so each file's full hash comes again from hashOf to
    // find its new position.
    for (const std::uint64_t slot : old) {
        if (slot == 0) continue;
        const size_t placed = static_cast<size_t>(slot & kFileBits) - 1;
        this->place(hashOf(placed), placed);
    }
}

template <typename HashOf>
void DeclaredFiles::KeyIndex::add(std::uint64_t hash, size_t file, const HashOf& hashOf) {
    // At most half full, so that the probes stay short.
    if (2 * (m_count + 1) > m_slots.size()) grow(2 * m_slots.size(), hashOf);
    place(hash, file);
    ++m_count;
}

template <typename HashOf>
void DeclaredFiles::KeyIndex::reserve(size_t keys, const HashOf& hashOf) {
    // Example: 100 keys need 200 slots, so a 64-slot table grows once, to 256.
    if (2 * keys > m_slots.size()) grow(2 * keys, hashOf);
}

// The number comes from the folder's device and inode, so two spellings of one folder share it;
// numbers start at 1, since kNoFolder is 0. A spelling found missing, or not a folder, is stored
// as kNoFolder and never asked again.
std::uint32_t DeclaredFiles::folderNumber(std::string_view foldedFolder) {
    // Files of one folder come in a row: the last folder is answered without a lookup.
    if (foldedFolder == m_lastFolder) return m_lastFolderNumber;
    m_lastFolder.assign(foldedFolder);
    auto spelling = m_folderSpellings.find(m_lastFolder);
    if (spelling == m_folderSpellings.end()) {
        platform::FileInfo info;
        std::uint32_t number = kNoFolder;
        if (platform::fileSystem().info(m_lastFolder, true, info) == 0 && info.kind == platform::FileKind::Folder) {
            const auto next = static_cast<std::uint32_t>(m_folders.size() + 1);
            number = m_folders.emplace(Identity{info.device, info.inode}, next).first->second;
        }
        spelling = m_folderSpellings.emplace(m_lastFolder, number).first;
    }
    m_lastFolderNumber = spelling->second;
    return m_lastFolderNumber;
}

bool DeclaredFiles::listedAsMissing(std::string_view folderText, const NameKey& name, std::uint64_t hash) {
    if (name.folder == kNoFolder) return false;
    // Per-folder state grows on demand and is indexed by folder number.
    if (m_folderNames.size() <= name.folder) m_folderNames.resize(name.folder + 1);
    FolderNames& folder = m_folderNames[name.folder];
    if (folder.listing == FolderNames::NotYet) {
        // A few outputs (results files) are looked at; listing a large folder would cost more.
        if (++folder.outputs <= kOutputsLookedAt) return false;
        std::vector<std::string> names;
        if (platform::fileSystem().listFolder(std::string(folderText), true, names) != 0) {
            folder.listing = FolderNames::Unreadable;
            return false;
        }
        folder.listing = FolderNames::Listed;
        folder.nameHashes.reserve(names.size());
        for (const std::string& entry : names)
            folder.nameHashes.push_back(nameHash(name.folder, entry));
        std::sort(folder.nameHashes.begin(), folder.nameHashes.end());
    }
    // A name whose hash is in the listing, even through another name sharing that hash, only leads
    // to a look at the disk; an unreadable folder always leads there.
    return folder.listing == FolderNames::Listed &&
           !std::binary_search(folder.nameHashes.begin(), folder.nameHashes.end(), hash);
}

std::string DeclaredFiles::foldedPath(const std::string& path) {
    // Only a ".." part can lead elsewhere than its text says (after a link): the rest is folded
    // as text, as most paths are.
    if (path.find("..") == std::string::npos) return foldedAbsolutePath(path);
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    // A path with no separator, or whose last part is empty, "." or "..", is resolved whole.
    if (slash == std::string::npos || name.empty() || name == "." || name == "..") return physicalAbsolutePath(path);
    // The files of a job share few folders: each spelling of one is resolved once.
    const std::string_view spelling = std::string_view(path).substr(0, slash + 1);
    if (spelling != m_lastSpelling) {
        m_lastSpelling.assign(spelling);
        auto resolved = m_resolvedSpellings.find(m_lastSpelling);
        if (resolved == m_resolvedSpellings.end())
            resolved = m_resolvedSpellings.emplace(m_lastSpelling, physicalAbsolutePath(m_lastSpelling + ".")).first;
        m_lastResolved = resolved->second;
    }
    // Example: a resolved root "/" with name "f" gives "/f", not "//f".
    return (m_lastResolved == "/" ? m_lastResolved : m_lastResolved + "/") += name;
}

DeclaredFiles::Keys DeclaredFiles::keysOf(const std::string& path, platform::FileInfo& info, bool output) {
    Keys keys;
    std::string folded = foldedPath(path);
    const size_t slash = folded.find_last_of('/');
    // A folded path is absolute, so a last separator at 0 means the folder is the root.
    const std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(folded).substr(0, slash);
    keys.name.folder = folderNumber(folder);
    // Without a folder number the whole folded text is the name, so two spellings of a missing
    // folder still meet once folded.
    keys.name.name = keys.name.folder == kNoFolder ? folded : folded.substr(slash + 1);
    keys.nameHash = nameHash(keys.name.folder, keys.name.name);
    // The disk look uses the caller's own path. It is skipped for an empty path, and for an output
    // whose name the folder listing says is missing; only an existing file gets an identity.
    keys.exists = !path.empty() && !(output && listedAsMissing(folder, keys.name, keys.nameHash)) &&
                  platform::fileSystem().info(path, true, info) == 0;
    if (keys.exists) keys.identity = Identity{info.device, info.inode};
    return keys;
}

size_t DeclaredFiles::findIdentity(const Identity& identity) const {
    // The table compares only hash bits, so the matcher checks the full identity.
    return m_byIdentity.find(IdentityHash()(identity), [&](size_t file) {
        const Keys& keys = m_files[file].keys;
        return keys.exists && keys.identity == identity;
    });
}

size_t DeclaredFiles::findName(const NameKey& name, std::uint64_t hash) const {
    return m_byName.find(hash, [&](size_t file) { return m_files[file].keys.name == name; });
}

// The identity finds a hard link or a link's target under another name; the name finds files that
// did not exist when they were looked at.
size_t DeclaredFiles::find(const Keys& keys) const {
    if (keys.exists) {
        if (const size_t file = findIdentity(keys.identity); file != std::string::npos) return file;
    }
    return findName(keys.name, keys.nameHash);
}

std::uint32_t DeclaredFiles::roleNumber(std::string_view role) {
    // Searches from the end, as the role asked for is most often the latest; the list holds a few
    // texts.
    for (size_t index = m_roles.size(); index-- > 0;) {
        if (m_roles[index] == role) return static_cast<std::uint32_t>(index);
    }
    m_roles.emplace_back(role);
    return static_cast<std::uint32_t>(m_roles.size() - 1);
}

// The hash of a declared file's key of each kind, for the tables as they grow.
auto DeclaredFiles::identityHashOf() const {
    // These lambdas read m_files, so a file must be in it before an add whose growth may rehash
    // it.
    return [this](size_t file) { return IdentityHash()(m_files[file].keys.identity); };
}

auto DeclaredFiles::nameHashOf() const {
    return [this](size_t file) { return m_files[file].keys.nameHash; };
}

void DeclaredFiles::remember(Keys&& keys, std::string_view role, std::string_view content) {
    // The first file declared under a key keeps it.
    const bool newIdentity = keys.exists && (keys.unseen || findIdentity(keys.identity) == std::string::npos);
    const bool newName = keys.unseen || findName(keys.name, keys.nameHash) == std::string::npos;
    // Pushed before indexing, because growth calls the hash lambdas, which read m_files at this
    // index.
    m_files.push_back({std::move(keys), roleNumber(role), std::string(content)});
    const size_t file = m_files.size() - 1;
    const Keys& added = m_files.back().keys;
    if (newIdentity) m_byIdentity.add(IdentityHash()(added.identity), file, identityHashOf());
    if (newName) m_byName.add(added.nameHash, file, nameHashOf());
}

void DeclaredFiles::expect(size_t files) {
    const size_t total = m_files.size() + files;
    // With all three reserved for the total, adds up to that count rebuild no table.
    m_files.reserve(total);
    m_byIdentity.reserve(total, identityHashOf());
    m_byName.reserve(total, nameHashOf());
}

bool DeclaredFiles::reads(const qvUtf8String& path, std::string_view role, platform::FileInfo* info) {
    platform::FileInfo found;
    // Reads pass output false, so their names never count towards a folder listing.
    Keys keys = keysOf(path, info ? *info : found, false);
    const bool exists = keys.exists;
    // A read file that is missing is still remembered by its name, so a later output there is
    // refused.
    remember(std::move(keys), role);
    return exists;
}

QvResult DeclaredFiles::writes(const qvUtf8String& path, std::string_view role, std::string_view content,
                               bool* existed) {
    Keys keys;
    QvResult refused = refusal(path, role, content, keys, existed);
    // Only an accepted output is remembered; a repeat with the same content joins m_files without
    // taking new keys.
    if (!refused.error) remember(std::move(keys), role, content);
    return refused;
}

QvResult DeclaredFiles::writesResult(const qvUtf8String& path, std::string_view role) {
    Keys keys;
    if (QvResult refused = refusal(path, role, {}, keys); refused.error) return refused;
    // Gone before any work: a run that ends before its first write to it, killed say, leaves no
    // earlier answer there. What cannot go (its folder is not the user's to write) could not be
    // replaced by the run's write either, and would stand as this run's answer: refused.
    if (const QvResult removal = removeResultFile(path); removal.error)
        return cannotBeWritten(role, path, removal.systemError());
    // The file removed is none of the run's any more: a file made later may take its inode.
    platform::FileInfo info;
    // A file that could not go, such as a device or a FIFO, still exists and keeps its identity
    // key; a removed one keeps only its name.
    if (keys.exists && platform::fileSystem().info(path, true, info) != 0) keys.exists = false;
    remember(std::move(keys), role);
    // Marks the file for places, the only method that reads result.
    m_files.back().result = true;
    return QvResult();
}

QvResult DeclaredFiles::worksThrough(const qvUtf8String& entry, std::string_view role, platform::LockMode mode) {
    // The lock file is declared as read in either mode, so no output may land on it.
    reads(cacheEntryLockPath(entry), std::string(role) + " lock");
    if (mode == platform::LockMode::Shared) {
        reads(entry, role);
        return QvResult();
    }
    Keys keys;
    // ownEntry skips the cache-entry check but keeps the same-file and permission checks.
    QvResult refused = refusal(entry, role, {}, keys, nullptr, true);
    if (!refused.error) remember(std::move(keys), role);
    return refused;
}

QvResult DeclaredFiles::checkWrite(const qvUtf8String& path, std::string_view role) {
    Keys keys;
    // The keys are dropped, so the path joins no table.
    return refusal(path, role, {}, keys);
}

QvResult DeclaredFiles::places(const qvUtf8String& path, std::string_view role) {
    platform::FileInfo info;
    // With output false, the file is found by name or identity without listing its folder.
    const size_t index = find(keysOf(path, info, false));
    // Only a results file refuses; a match with any other declared file is accepted.
    if (index == std::string::npos || !m_files[index].result) return QvResult();
    return sameFile(role, m_roles[m_files[index].role], path);
}

std::string DeclaredFiles::cacheEntryRoleOf(const Keys& keys) {
    // The cache folder is resolved, numbered and its device read only once; with no path, text
    // stays empty and the check below returns no role.
    if (!m_cache.looked) {
        m_cache.looked = true;
        qvUtf8String folder;
        if (!getCacheFolderPath(folder).error) {
            m_cache.text = physicalAbsolutePath(folder.toStdString());
            m_cache.number = folderNumber(m_cache.text);
            platform::FileInfo info;
            if (m_cache.number != kNoFolder && platform::fileSystem().info(m_cache.text, true, info) == 0)
                m_cache.device = info.device;
        }
    }
    if (m_cache.text.empty()) return {};
    if (keys.name.folder != kNoFolder) {
        // With the same folder number, the entry role comes from the name alone.
        if (keys.name.folder == m_cache.number) return cacheEntryRole(keys.name.name);
    } else {
        // A missing folder is known by its text: the cache folder before the first run made it.
        const std::string& folded = keys.name.name;
        const size_t slash = folded.find_last_of('/');
        // Example: cache text "/c" and folded name "/c/e" put the last separator at 2, the text's
        // length, and share the prefix, so "e" is looked up.
        if (slash == m_cache.text.size() && folded.starts_with(m_cache.text))
            return cacheEntryRole(std::string_view(folded).substr(slash + 1));
    }
    // A hard link to an entry must be on the cache folder's device; missing files and other
    // devices end here.
    if (!keys.exists || m_cache.number == kNoFolder || keys.identity.device != m_cache.device) return {};
    if (!m_cache.listed) {
        m_cache.listed = true;
        std::vector<std::string> names;
        // A listing that fails counts as an empty folder and is not retried, since listed is
        // already set.
        if (platform::fileSystem().listFolder(m_cache.text, true, names) != 0) names.clear();
        for (const std::string& name : names) {
            std::string role = cacheEntryRole(name);
            platform::FileInfo info;
            // The program's entries are files: whatever a link there leads to is not one.
            if (!role.empty() && platform::fileSystem().info(m_cache.text + "/" + name, false, info) == 0 &&
                info.kind == platform::FileKind::File)
                m_cache.entries.emplace_back(Identity{info.device, info.inode}, std::move(role));
        }
    }
    // The identity is the target's when the output path led through a link, so a symbolic link to
    // an entry matches too.
    for (const auto& [identity, role] : m_cache.entries) {
        if (identity == keys.identity) return role;
    }
    return {};
}

QvResult DeclaredFiles::refusal(const qvUtf8String& path, std::string_view role, std::string_view content, Keys& keys,
                                bool* existed, bool ownEntry) {
    platform::FileInfo info;
    // Outputs pass true, so their folders may be listed.
    keys = keysOf(path, info, true);
    if (existed) *existed = keys.exists;
    const size_t index = find(keys);
    // unseen records this miss for remember.
    keys.unseen = index == std::string::npos;
    if (!keys.unseen) {
        // Both contents must be non-empty and equal; an output given no content never counts as a
        // repeat of an earlier one.
        if (!content.empty() && m_files[index].content == content) return QvResult();
        return sameFile(role, m_roles[m_files[index].role], path);
    }
    if (!ownEntry && m_cacheEntries == CacheEntries::Refused) {
        if (const std::string entry = cacheEntryRoleOf(keys); !entry.empty()) return sameFile(role, entry, path);
    }
    // A rename would replace a file the user may not write: refused as writing into it would be.
    if (keys.exists) {
        const int rc = platform::fileSystem().mayWrite(path);
        // ENOENT is let through: the file went after the look, and the write will create it.
        if (rc != 0 && rc != ENOENT) return cannotBeWritten(role, path, rc);
    }
    return QvResult();
}
