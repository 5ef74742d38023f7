#pragma once
// The mounted volumes ("drives") of the system and the kind of each.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/systemProbe.h"

namespace platform {

// Kinds of drive, numbered as the Windows drive-type values so both systems share one table.
enum class DriveKind : int {
    Unknown = 0,
    NoRootFolder = 1,
    Removable = 2,
    Fixed = 3,
    Network = 4,
    CdRom = 5,
    RamDisk = 6,
};

struct Volume {
    std::string root;        // mount point
    std::string fileSystem;  // "ext4", "nfs4", ...
    DriveKind kind = DriveKind::Unknown;
};

// One line of /proc/self/mountinfo.
struct MountEntry {
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string mountPoint;  // octal escapes (\040 for a space) decoded
    std::string fileSystem;
    std::string source;
};

// Lines that do not have the mountinfo layout are skipped.
std::vector<MountEntry> parseMountInfo(const std::string& content);

// The drives of the system: real block devices, network file systems, tmpfs/ramfs and "/"
// always; pseudo file systems are left out. Each mount point once, in byte order.
std::vector<Volume> listVolumes(const SystemProbe& probe);

// The volume that holds a path; false when the path or the mount table cannot be read.
bool findVolume(const SystemProbe& probe, const std::string& path, Volume& volume);

}  // namespace platform
