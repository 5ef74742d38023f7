#pragma once
// Space, type and file system of the system's drives (mounted volumes on Linux), as the "-info"
// and "-getDriveInfos" commands report them. A failed query leaves its fields empty or 0.

#include <cstdint>
#include <string>
#include <vector>

struct DriveInfos {
    std::string path;  // as the caller gave it; the mount point for listed drives
    std::string type;  // "Fixed", "Network", ...; empty when the space query failed
    std::string fileSystem;
    uint64_t availableSpace = 0;  // free bytes of the volume for all users, not the caller's quota
    uint64_t totalSpace = 0;
};

// Text of a drive-type value (0 "Unknown" to 6 "RAMDISK"); any other value is "Unknown".
std::string getDriveTypeText(int driveType);

// The volume that holds the path (a mount point or any folder below it).
DriveInfos getDriveInfos(const std::string& path);

// One record per drive, in mount-point order; empty when the mount table cannot be read.
std::vector<DriveInfos> getAllDrivesInfos();
