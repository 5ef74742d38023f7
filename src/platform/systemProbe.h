#pragma once
// Raw facts about the machine (kernel files, volumes, devices), behind one interface so tests can
// describe a machine with fixtures instead of reading the real one.

#include <cstdint>
#include <string>

namespace platform {

// Block counts of a volume, as statvfs gives them.
struct VolumeStats {
    uint64_t fragmentSize = 0;
    uint64_t blocks = 0;
    uint64_t freeBlocks = 0;       // free for everybody, the superuser included
    uint64_t availableBlocks = 0;  // free for the calling user only
};

struct KernelName {
    std::string sysname;  // "Linux"
    std::string release;  // "6.1.0-18-amd64"
    std::string machine;  // "x86_64"
};

// Process-level numbers of the running system.
struct HostNumbers {
    uint32_t onlineProcessors = 0;
    uint32_t pageSize = 0;
    uint64_t activeProcessorMask = 0;  // processors 0 to 63 this process may run on
};

class SystemProbe {
public:
    virtual ~SystemProbe() = default;
    // Whole content of a kernel or system text file (/proc/self/mountinfo, /proc/meminfo,
    // /etc/os-release, ...); false when it cannot be read.
    virtual bool readSystemFile(const std::string& path, std::string& content) const = 0;
    virtual bool volumeStats(const std::string& path, VolumeStats& stats) const = 0;
    // Device number (major, minor) of the file system that holds the path.
    virtual bool deviceNumber(const std::string& path, uint32_t& major, uint32_t& minor) const = 0;
    // Whether the block device named by a mount source ("/dev/sdb1") is removable or on USB.
    virtual bool isRemovableBlockDevice(const std::string& source) const = 0;
    virtual bool kernelName(KernelName& name) const = 0;
    virtual HostNumbers hostNumbers() const = 0;
};

// The probe in use: the real system unless a test installed another.
const SystemProbe& systemProbe();

// Installs a probe for the whole process (nullptr restores the real system). Not thread-safe:
// call it before other threads run.
void installSystemProbe(const SystemProbe* probe);

}  // namespace platform
