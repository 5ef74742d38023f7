/*
 * Fills DriveInfos records from the platform's system probe: getDriveInfos looks up the volume
 * holding one path, and getAllDrivesInfos walks every listed volume. Both share fillSpace, whose
 * success alone decides whether the type text is set, while the file system comes only from the
 * volume lookup, so a record can carry a file system with no type.
 */
#include "core/DriveInfos.h"

#include <array>

#include "platform/volumes.h"

namespace {

// The space counts; false leaves them at 0.
bool fillSpace(const platform::SystemProbe& probe, DriveInfos& drive) {
    platform::VolumeStats stats;
    if (!probe.volumeStats(drive.path, stats)) return false;
    // Bytes are block counts times the fragment size, e.g. 600 free blocks of 4096 bytes give
    // 2457600.
    drive.availableSpace = stats.freeBlocks * stats.fragmentSize;
    drive.totalSpace = stats.blocks * stats.fragmentSize;
    return true;
}

}  // namespace

std::string getDriveTypeText(int driveType) {
    static const std::array<const char*, 7> kTexts = {"Unknown", "Invalid", "Removable", "Fixed",
                                                      "Network", "CDROM",   "RAMDISK"};
    // Negative and too-large values fall back to index 0 instead of reading past the table.
    if (driveType < 0 || driveType >= static_cast<int>(kTexts.size())) return kTexts[0];
    return kTexts[static_cast<size_t>(driveType)];
}

DriveInfos getDriveInfos(const std::string& path) {
    const platform::SystemProbe& probe = platform::systemProbe();
    DriveInfos drive;
    drive.path = path;
    platform::Volume volume;
    const bool found = platform::findVolume(probe, path, volume);
    if (fillSpace(probe, drive)) {
        // A path with working space stats but no matching volume still gets "Unknown".
        const auto kind = found ? volume.kind : platform::DriveKind::Unknown;
        drive.type = getDriveTypeText(static_cast<int>(kind));
    }
    if (found) drive.fileSystem = volume.fileSystem;
    return drive;
}

std::vector<DriveInfos> getAllDrivesInfos() {
    const platform::SystemProbe& probe = platform::systemProbe();
    std::vector<DriveInfos> drives;
    for (const platform::Volume& volume : platform::listVolumes(probe)) {
        DriveInfos drive;
        drive.path = volume.root;
        if (fillSpace(probe, drive)) drive.type = getDriveTypeText(static_cast<int>(volume.kind));
        drive.fileSystem = volume.fileSystem;
        drives.push_back(std::move(drive));
    }
    return drives;
}
