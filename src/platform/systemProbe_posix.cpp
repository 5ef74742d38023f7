/*
 * Implements SystemProbe on the live system through statvfs, stat, uname, sysconf,
 * sched_getaffinity and files under /proc and /sys. It also keeps the process-wide choice between
 * this real probe and one a test installs. installSystemProbe only stores the pointer, so the
 * installed probe must outlive every call to systemProbe.
 */
#include "platform/systemProbe.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/inputFile.h"

namespace platform {

namespace {

std::string resolvedPath(const std::string& path) {
    // With a null buffer, realpath allocates the result, which is freed below. An empty string
    // stands for failure, such as a missing path or a dangling link.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The whole file, read until its end: files under /proc report a size of 0.
bool readWhole(const std::string& path, std::string& content) {
    InputFile file;
    return file.open(path) == 0 && file.readAll(kNoSizeLimit, content) == 0;
}

bool readFirstLine(const std::string& path, std::string& line) {
    std::string content;
    if (!readWhole(path, content) || content.empty()) return false;
    // Without a newline the whole content is the line. An empty file counts as unreadable.
    line = content.substr(0, content.find('\n'));
    return true;
}

class RealSystemProbe final : public SystemProbe {
public:
    bool readSystemFile(const std::string& path, std::string& content) const override {
        return readWhole(path, content);
    }

    bool volumeStats(const std::string& path, VolumeStats& stats) const override {
        struct statvfs info {};
        if (::statvfs(path.c_str(), &info) != 0) return false;
        stats.fragmentSize = info.f_frsize;
        stats.blocks = info.f_blocks;
        stats.freeBlocks = info.f_bfree;
        stats.availableBlocks = info.f_bavail;
        return true;
    }

    bool deviceNumber(const std::string& path, uint32_t& major, uint32_t& minor) const override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return false;
        major = ::major(info.st_dev);
        minor = ::minor(info.st_dev);
        return true;
    }

    bool isRemovableBlockDevice(const std::string& source) const override {
        const std::string device = resolvedPath(source);  // /dev/mapper/x -> /dev/dm-0
        const auto slash = device.rfind('/');
        if (device.empty() || slash == std::string::npos) return false;
        // The device's last path component names its entry here: /dev/sdb1 leads to
        // /sys/class/block/sdb1, whose resolved path runs through the device's bus.
        const std::string sysPath = resolvedPath("/sys/class/block/" + device.substr(slash + 1));
        if (sysPath.empty()) return false;
        // A resolved path containing "/usb" counts as removable without the flag being read.
        if (sysPath.find("/usb") != std::string::npos) return true;
        // A partition has no "removable" attribute of its own: its disk, one level up, has.
        std::string flag;
        if (readFirstLine(sysPath + "/removable", flag) || readFirstLine(sysPath + "/../removable", flag)) {
            return flag == "1";
        }
        return false;
    }

    bool kernelName(KernelName& name) const override {
        struct utsname info {};
        if (::uname(&info) != 0) return false;
        name.sysname = info.sysname;
        name.release = info.release;
        name.machine = info.machine;
        return true;
    }

    HostNumbers hostNumbers() const override {
        HostNumbers numbers;
        const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        // sysconf returns -1 on failure, which is stored as 0.
        numbers.onlineProcessors = processors > 0 ? static_cast<uint32_t>(processors) : 0;
        numbers.pageSize = pageSize > 0 ? static_cast<uint32_t>(pageSize) : 0;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
            // Processors above 63 do not fit the mask and are left out. When the affinity call
            // fails, the mask stays 0.
            for (int cpu = 0; cpu < 64; ++cpu) {
                if (CPU_ISSET(cpu, &set)) numbers.activeProcessorMask |= uint64_t{1} << cpu;
            }
        }
        return numbers;
    }
};

// A namespace-scope object, so systemProbe can return a reference to it for the life of the
// process.
const RealSystemProbe realProbe;
const SystemProbe* installedProbe = nullptr;

}  // namespace

const SystemProbe& systemProbe() { return installedProbe != nullptr ? *installedProbe : realProbe; }

void installSystemProbe(const SystemProbe* probe) { installedProbe = probe; }

}  // namespace platform
