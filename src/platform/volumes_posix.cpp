/*
 * Reads /proc/self/mountinfo through the SystemProbe and turns it into drives. parseMountInfo
 * splits each line, checks the device number, and decodes the octal escapes in the mount point and
 * source. listVolumes keeps the last mount seen on each point and then filters and classifies the
 * entries. findVolume matches the path's device number against the table and picks the mount point
 * that best contains the path.
 */
#include "platform/volumes.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>

namespace platform {

namespace {

const char* const kMountInfoPath = "/proc/self/mountinfo";

bool isNetworkFileSystem(const std::string& type) {
    // Matching is by exact string, so only the fuse types listed here count as network file
    // systems.
    static const char* const kTypes[] = {"nfs",        "nfs4",           "cifs",        "smb3",       "smbfs", "ncpfs",
                                         "afs",        "ceph",           "9p",          "glusterfs",  "davfs", "lustre",
                                         "fuse.sshfs", "fuse.glusterfs", "fuse.davfs2", "fuse.rclone"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// rfind with a start position of 0 is a starts-with test.
bool isBlockSource(const MountEntry& entry) { return entry.source.rfind("/dev/", 0) == 0; }

bool isRamFileSystem(const std::string& type) { return type == "tmpfs" || type == "ramfs"; }

// "/" is always kept, even when its file system matches no other rule.
bool isDrive(const MountEntry& entry) {
    return entry.mountPoint == "/" || isNetworkFileSystem(entry.fileSystem) || isRamFileSystem(entry.fileSystem) ||
           isBlockSource(entry);
}

// The order matters: an iso9660 or udf mount from a /dev/ source is reported as CdRom, never as
// Removable or Fixed.
DriveKind kindOf(const SystemProbe& probe, const MountEntry& entry) {
    if (isNetworkFileSystem(entry.fileSystem)) return DriveKind::Network;
    if (entry.fileSystem == "iso9660" || entry.fileSystem == "udf") return DriveKind::CdRom;
    if (isRamFileSystem(entry.fileSystem)) return DriveKind::RamDisk;
    if (isBlockSource(entry)) {
        return probe.isRemovableBlockDevice(entry.source) ? DriveKind::Removable : DriveKind::Fixed;
    }
    return DriveKind::Unknown;
}

Volume volumeOf(const SystemProbe& probe, const MountEntry& entry) {
    return Volume{entry.mountPoint, entry.fileSystem, kindOf(probe, entry)};
}

// The kernel writes space, tab, line feed and backslash as a backslash and three octal digits.
std::string decodeOctalEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Both numbers must be decimal and must fill their part of the text exactly. "98" (no colon),
// "x:0" and "8:0x" are all refused.
bool parseDeviceNumber(const std::string& text, uint32_t& major, uint32_t& minor) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto first = std::from_chars(begin, begin + colon, major);
    const auto second = std::from_chars(begin + colon + 1, end, minor);
    return first.ec == std::errc() && first.ptr == begin + colon && second.ec == std::errc() && second.ptr == end;
}

bool readMountTable(const SystemProbe& probe, std::vector<MountEntry>& entries) {
    std::string content;
    if (!probe.readSystemFile(kMountInfoPath, content)) return false;
    entries = parseMountInfo(content);
    return true;
}

// The character after the mount point must be '/' or the end of the path, so "/mnt" holds "/mnt/a"
// but not "/mnt2". "/" holds every absolute path.
bool isBelow(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    return path.rfind(mountPoint, 0) == 0 && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

// Fields are split on whitespace, and the first "-" is the separator. It must come after the six
// fixed fields and be followed by at least the type and the source, so "... rw - ext3" with no
// source is skipped.
std::vector<MountEntry> parseMountInfo(const std::string& content) {
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::vector<MountEntry> entries;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) {
            continue;
        }
        MountEntry entry;
        if (!parseDeviceNumber(fields[2], entry.major, entry.minor)) continue;
        entry.mountPoint = decodeOctalEscapes(fields[4]);
        entry.fileSystem = *(dash + 1);
        entry.source = decodeOctalEscapes(*(dash + 2));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The map keys on the mount point, so a later line replaces an earlier one and iteration follows
// the strings' byte order. The pointers point into entries, which lives until the function
// returns.
std::vector<Volume> listVolumes(const SystemProbe& probe) {
    std::vector<MountEntry> entries;
    if (!readMountTable(probe, entries)) return {};
    // A later mount on the same point hides the earlier one: keep the last.
    std::map<std::string, const MountEntry*> visible;
    for (const MountEntry& entry : entries)
        visible[entry.mountPoint] = &entry;
    std::vector<Volume> volumes;
    for (const auto& [mountPoint, entry] : visible) {
        if (isDrive(*entry)) volumes.push_back(volumeOf(probe, *entry));
    }
    return volumes;
}

// Example: for /home/u/x, with "/" and "/home" on the path's device, "/home" wins because it is
// longer. The >= lets a later line of equal depth win. When no matching entry holds the path, as
// with a bind mount from elsewhere, the last entry with that device is used.
bool findVolume(const SystemProbe& probe, const std::string& path, Volume& volume) {
    uint32_t major = 0;
    uint32_t minor = 0;
    std::vector<MountEntry> entries;
    if (!probe.deviceNumber(path, major, minor) || !readMountTable(probe, entries)) return false;
    // Bind mounts share a device: prefer the deepest mount point above the path, else the last.
    const MountEntry* deepestAbove = nullptr;
    const MountEntry* last = nullptr;
    for (const MountEntry& entry : entries) {
        if (entry.major != major || entry.minor != minor) continue;
        last = &entry;
        if (isBelow(path, entry.mountPoint) &&
            (deepestAbove == nullptr || entry.mountPoint.size() >= deepestAbove->mountPoint.size())) {
            deepestAbove = &entry;
        }
    }
    const MountEntry* best = deepestAbove != nullptr ? deepestAbove : last;
    if (best == nullptr) return false;
    volume = volumeOf(probe, *best);
    return true;
}

}  // namespace platform
