#include "platform/treeRemoval_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/filesystem.h"

namespace platform {
namespace {

// How often a folder is read again that a thread of the process fills while it is emptied.
constexpr int kMaxTreePasses = 8;

// Empties a folder and removes it in one walk, async-signal-safe (the handler runs it too): no
// memory but this object's, which lives on the stack (about 5 KB), and system calls only. One
// descriptor per level is held open; a level that was left for a deeper one goes on reading
// where it stopped (the position after that entry), so every entry is read a bounded number of
// times whatever the shape of the tree. A folder whose listing removed all it found is read again
// while something came in meanwhile; one in which something stayed is not, nor is any folder
// above it: it cannot be emptied. Links are removed as links, never followed, and the walk never
// climbs out of the tree. The working folder's mark goes last, so that a folder left with what
// it could not remove is still known as a run's.
class TreeRemoval {
public:
    // Removes the entry `name` of the folder open at parent (AT_FDCWD and a path for the top).
    void run(int parent, const char* name) {
        if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
        m_topParent = parent;
        m_topName = name;
        if (!enter(parent, name, 0, 0)) return;
        while (m_depth > 0) {
            if (!readSome()) endListing();
        }
    }

private:
    struct Level {
        int fd;
        off_t resume;      // where the listing goes on, once the level is read again
        uint16_t nameAt;   // its name in the folder above, in m_names (not for the top)
        uint16_t nameEnd;  // where the names of deeper levels may start
        uint8_t passes;
        bool seek;    // resume is to be sought: a deeper level was read meanwhile
        bool stayed;  // something in it could not be removed
    };

    Level& top() { return m_levels[m_depth - 1]; }
    const char* nameOf(int depth) const { return depth == 1 ? m_topName : m_names + m_levels[depth - 1].nameAt; }
    int parentOf(int depth) const { return depth == 1 ? m_topParent : m_levels[depth - 2].fd; }

    // Opens the folder `name` of parent as the next level, its name kept at m_names[nameAt]
    // (nameEnd: past it). False, and nothing opened, when it cannot be.
    bool enter(int parent, const char* name, uint16_t nameAt, uint16_t nameEnd) {
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        m_levels[m_depth++] = Level{fd, 0, nameAt, nameEnd, 0, false, false};
        return true;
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
            level.resume = entry->d_off;
            removeEntry(level, entry->d_name, entry->d_type);
        }
        return true;
    }

    // Removes a file or a link at once; a folder becomes the top level.
    void removeEntry(Level& level, const char* name, unsigned char type) {
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
        if (m_depth == 1 && std::strcmp(name, kWorkingFolderMark) == 0) return;  // goes last
        if (type != DT_DIR) {
            if (::unlinkat(level.fd, name, 0) == 0 || errno == ENOENT) return;
            if (errno != EISDIR && errno != EPERM) {
                level.stayed = true;
                return;
            }
        }
        const size_t length = std::strlen(name) + 1;
        if (m_depth > kMaxTreeDepth || level.nameEnd + length > sizeof m_names) {
            level.stayed = true;
            return;
        }
        std::memcpy(m_names + level.nameEnd, name, length);
        const auto nameAt = level.nameEnd;
        if (enter(level.fd, m_names + nameAt, nameAt, static_cast<uint16_t>(nameAt + length)))
            level.seek = true;
        else if (errno != ENOENT)
            level.stayed = true;
    }

    // The top level was read to its end: removed when it is empty, read again when a thread put
    // something in meanwhile, else left, and so is every level above it.
    void endListing() {
        Level& level = top();
        const int parent = parentOf(m_depth);
        const char* name = nameOf(m_depth);
        if (!level.stayed) {
            if (m_depth == 1) (void)::unlinkat(level.fd, kWorkingFolderMark, 0);
            if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
                leave(false);
                return;
            }
            if ((errno == ENOTEMPTY || errno == EEXIST) && ++level.passes < kMaxTreePasses) {
                level.resume = 0;
                level.seek = true;
                return;
            }
        }
        leave(true);
    }

    void leave(bool stayed) {
        ::close(top().fd);
        --m_depth;
        if (m_depth > 0 && stayed) top().stayed = true;
    }

    int m_topParent = AT_FDCWD;
    const char* m_topName = nullptr;
    int m_depth = 0;
    Level m_levels[kMaxTreeDepth + 1];  // the folder removed, then one per level below it
    char m_names[2048];
    alignas(8) char m_buffer[2048];
};

}  // namespace

void removeTree(int parent, const char* name) {
    TreeRemoval removal;  // not zeroed: the walk sets what it reads
    removal.run(parent, name);
}

}  // namespace platform
