#include "platform/treeRemoval_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/filesystem.h"
#include "platform/openDescriptors_posix.h"

namespace platform {
namespace {

// How often a folder is read again that a thread of the process fills while it is emptied.
constexpr int kMaxTreePasses = 8;

// The mount a folder lies on: its mount's id where the system tells it (Linux 5.8), else its
// device. A bind mount of the same file system has the device of the folder it is mounted in, but
// a mount id of its own.
struct MountOf {
    uint64_t id;
    uint32_t major;
    uint32_t minor;
    bool idKnown;

    bool same(const MountOf& other) const {
        if (idKnown && other.idKnown) return id == other.id;
        return major == other.major && minor == other.minor;
    }
};

// The mount of the folder at `path` of `at` (statx's arguments); false when it cannot be had.
bool mountOf(int at, const char* path, int flags, MountOf& mount) {
    struct statx st;
    if (::statx(at, path, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &st) != 0) return false;
    mount = MountOf{st.stx_mnt_id, st.stx_dev_major, st.stx_dev_minor, (st.stx_mask & STATX_MNT_ID) != 0};
    return true;
}

// Opens the folder `name` of the folder open at parent, never through a link nor across a mount
// point: -1 with EXDEV for a mount point. The open itself refuses the crossing (openat2, Linux 5.6);
// where the system has no such open or refuses it (a filter of system calls), plainOpen is set and
// the folder opened is compared with `mount`, the mount of the parent.
int openFolderOnMount(int parent, const char* name, const MountOf& mount, bool& plainOpen) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (!plainOpen) {
        open_how how{};
        how.flags = flags;
        how.resolve = RESOLVE_NO_XDEV;
        const long fd = ::syscall(SYS_openat2, parent, name, &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        plainOpen = true;
    }
    const int fd = ::openat(parent, name, flags);
    MountOf opened;
    if (fd < 0 || (mountOf(fd, "", AT_EMPTY_PATH, opened) && opened.same(mount))) return fd;
    ::close(fd);
    errno = EXDEV;
    return -1;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties a folder and removes it in one walk, async-signal-safe: no memory but this object's,
// which lives on the stack (under 4 KB), and system calls only. One descriptor per level is held
// open and no name is kept: a level that was left for a deeper one goes on reading at the entry of
// that folder, which it then removes by the name it reads again (the entry is told by its inode
// number), so every entry is read a bounded number of times whatever the shape of the tree and
// the length of its names. A folder whose listing removed all it found is read again while
// something came in meanwhile; one in which something stayed is not, nor is any folder above it:
// it cannot be emptied. Links are removed as links, never followed; the walk never climbs out of
// the tree, nor enters a folder of another mount. The working folder's mark goes last, so that a
// folder left with what it could not remove is still known as a run's.
class TreeRemoval {
public:
    explicit TreeRemoval(OpenFiles openFiles) : m_releaseOpenFiles(openFiles == OpenFiles::Released) {}
    ~TreeRemoval() {
        if (m_nullDevice >= 0) ::close(m_nullDevice);
    }
    TreeRemoval(const TreeRemoval&) = delete;
    TreeRemoval& operator=(const TreeRemoval&) = delete;

    // Removes the entry `name` of the folder open at parent (AT_FDCWD and a path for the top).
    void run(int parent, const char* name) {
        if (m_releaseOpenFiles) (void)releaseDescriptorsOn(parent, name, m_nullDevice);
        if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
        m_topParent = parent;
        m_topName = name;
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        // A mount point itself (its ".." lies on the mount it is mounted on): what it shows is
        // another mount's, and the system would refuse to remove it anyway.
        MountOf above;
        if (!mountOf(fd, "", AT_EMPTY_PATH, m_mount) || !mountOf(fd, "..", 0, above) || !m_mount.same(above)) {
            ::close(fd);
            return;
        }
        push(fd, 0);
        while (m_depth > 0) {
            if (!readSome()) endListing();
        }
    }

private:
    struct Level {
        int fd;
        uint8_t passes;       // how often its listing was read again
        bool seek;            // resume is to be sought: a deeper level was read meanwhile
        bool stayed;          // something in it could not be removed
        bool back;            // the entry of the folder last entered is still to be read again
        bool emptied;         // that folder was emptied: it goes when its entry is read again
        uint8_t childPasses;  // how often that folder's listing was read again
        off_t resume;         // where the listing goes on
        off_t childAt;        // where the entry of the folder last entered is read
        uint64_t child;       // that folder's inode number, as its entry gives it
    };

    Level& top() { return m_levels[m_depth - 1]; }

    void push(int fd, uint8_t passes) {
        m_levels[m_depth++] = Level{fd, passes, false, false, false, false, 0, 0, 0, 0};
    }

    // Opens the folder `name` of the top level (its entry read at `at`, inode number ino) as the
    // next level, when it lies on the walk's own mount; the top level goes on at that entry once
    // the folder is done. Else the folder stays as it is.
    void enter(Level& level, const char* name, uint64_t ino, off_t at, uint8_t passes) {
        const int fd = openFolderOnMount(level.fd, name, m_mount, m_plainOpen);
        if (fd < 0) {
            if (errno != ENOENT) level.stayed = true;
            return;
        }
        level.back = true;
        level.emptied = false;
        level.childAt = at;
        level.child = ino;
        level.resume = at;
        level.seek = true;
        push(fd, passes);
    }

    // One batch of the top level's listing, its entries removed in order until one is a folder,
    // which becomes the top. False at the end of the listing.
    bool readSome() {
        Level& level = top();
        if (level.seek && ::lseek(level.fd, level.resume, SEEK_SET) < 0) {
            level.stayed = true;
            return false;
        }
        level.seek = false;
        const ssize_t got = ::getdents64(level.fd, m_buffer, sizeof m_buffer);
        if (got <= 0) {
            if (got < 0) level.stayed = true;
            return false;
        }
        const int depth = m_depth;
        for (ssize_t at = 0; at < got && m_depth == depth;) {
            const auto* entry = reinterpret_cast<const dirent64*>(m_buffer + at);
            at += entry->d_reclen;
            const off_t begins = level.resume;
            level.resume = entry->d_off;
            removeEntry(level, *entry, begins);
        }
        return true;
    }

    // Removes a file or a link at once; a folder becomes the top level. The entry of the folder
    // last entered, read again, removes that folder or passes it over.
    void removeEntry(Level& level, const dirent64& entry, off_t at) {
        const char* name = entry.d_name;
        if (isDotOrDotDot(name)) return;
        if (m_depth == 1 && std::strcmp(name, kWorkingFolderMark) == 0) return;  // goes last
        if (level.back) {
            if (entry.d_ino == level.child && (entry.d_type == DT_DIR || entry.d_type == DT_UNKNOWN)) {
                level.back = false;
                removeEntered(level, name, entry.d_ino, at);
                return;
            }
            // Read at the place of that folder's entry: read before, never entered twice in a row.
            if (at == level.childAt) return;
        }
        if (entry.d_type != DT_DIR) {
            if (m_releaseOpenFiles && (entry.d_type == DT_REG || entry.d_type == DT_UNKNOWN))
                (void)releaseDescriptorsOn(level.fd, name, m_nullDevice);
            if (::unlinkat(level.fd, name, 0) == 0 || errno == ENOENT) return;
            if (errno != EISDIR && errno != EPERM) {
                level.stayed = true;
                return;
            }
        }
        if (m_depth > kMaxTreeDepth) {
            level.stayed = true;
            return;
        }
        enter(level, name, entry.d_ino, at, 0);
    }

    // The entry of the folder last entered, read again: the folder goes when the walk emptied it,
    // and is emptied again when a thread put something in meanwhile; one in which something stayed
    // is passed over.
    void removeEntered(Level& level, const char* name, uint64_t ino, off_t at) {
        if (!level.emptied) return;
        if (::unlinkat(level.fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return;
        if ((errno == ENOTEMPTY || errno == EEXIST) && level.childPasses + 1 < kMaxTreePasses)
            enter(level, name, ino, at, static_cast<uint8_t>(level.childPasses + 1));
        else
            level.stayed = true;
    }

    // The top level was read to its end. A deeper level that was emptied is removed by the level
    // above; the folder removed is removed here, and read again when a thread put something in
    // meanwhile. A level in which something stayed is left, and so is every level above it.
    void endListing() {
        Level& level = top();
        if (m_depth > 1 || level.stayed) {
            leave(!level.stayed);
            return;
        }
        (void)::unlinkat(level.fd, kWorkingFolderMark, 0);
        if (::unlinkat(m_topParent, m_topName, AT_REMOVEDIR) == 0 || errno == ENOENT) {
            leave(true);
            return;
        }
        if ((errno == ENOTEMPTY || errno == EEXIST) && ++level.passes < kMaxTreePasses) {
            level.resume = 0;
            level.seek = true;
            level.back = false;
            return;
        }
        leave(false);
    }

    void leave(bool emptied) {
        const uint8_t passes = top().passes;
        ::close(top().fd);
        if (--m_depth == 0) return;
        Level& above = top();
        above.emptied = emptied;
        above.childPasses = passes;
        if (!emptied) above.stayed = true;
    }

    bool m_releaseOpenFiles;
    int m_nullDevice = -1;  // /dev/null, once opened
    int m_topParent = AT_FDCWD;
    const char* m_topName = nullptr;
    MountOf m_mount{};
    bool m_plainOpen = false;  // openat2 is missing or refused
    int m_depth = 0;
    Level m_levels[kMaxTreeDepth + 1];  // the folder removed, then one per level below it
    alignas(8) char m_buffer[2048];
};

}  // namespace

void removeTree(int parent, const char* name, OpenFiles openFiles) {
    TreeRemoval removal(openFiles);  // not zeroed: the walk sets what it reads
    removal.run(parent, name);
}

}  // namespace platform
