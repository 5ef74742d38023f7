/*
 * Stands in for the system probe in tests: the constructor installs the object and the destructor
 * installs nullptr, so tests must not nest two of them. Each lookup answers from a public table
 * the test fills first and returns false when the key is absent, leaving the out-value untouched;
 * the kernel name and host numbers come from fields with defaults.
 */
#pragma once
// A machine described by tables, for tests: installs itself as the process's probe while it lives.

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "platform/systemProbe.h"

namespace platform {

class FakeSystemProbe : public SystemProbe {
public:
    std::map<std::string, std::string> files;                      // path -> content
    std::map<std::string, VolumeStats> volumes;                    // path -> statvfs counts
    std::map<std::string, std::pair<uint32_t, uint32_t>> devices;  // path -> (major, minor)
    std::set<std::string> removableSources;
    KernelName kernel{"Linux", "6.1.0-18-amd64", "x86_64"};
    HostNumbers numbers{8, 4096, 0xFF};

    FakeSystemProbe() { installSystemProbe(this); }
    // Restores no earlier probe: afterwards none is installed.
    ~FakeSystemProbe() override { installSystemProbe(nullptr); }
    FakeSystemProbe(const FakeSystemProbe&) = delete;
    FakeSystemProbe& operator=(const FakeSystemProbe&) = delete;

    bool readSystemFile(const std::string& path, std::string& content) const override {
        const auto found = files.find(path);
        if (found == files.end()) return false;
        content = found->second;
        return true;
    }
    bool volumeStats(const std::string& path, VolumeStats& stats) const override {
        const auto found = volumes.find(path);
        if (found == volumes.end()) return false;
        stats = found->second;
        return true;
    }
    bool deviceNumber(const std::string& path, uint32_t& major, uint32_t& minor) const override {
        const auto found = devices.find(path);
        if (found == devices.end()) return false;
        major = found->second.first;
        minor = found->second.second;
        return true;
    }
    bool isRemovableBlockDevice(const std::string& source) const override {
        // Matches the source string exactly.
        return removableSources.count(source) != 0;
    }
    bool kernelName(KernelName& name) const override {
        // Always succeeds, copying the kernel field.
        name = kernel;
        return true;
    }
    HostNumbers hostNumbers() const override { return numbers; }
};

#ifdef WF_SOURCE_DIR
// Content of a file of tests/fixtures/system/.
inline std::string readSystemFixture(const std::string& name) {
    // A missing fixture gives an empty string rather than an error: the failed stream inserts
    // nothing.
    std::ifstream file(std::string(WF_SOURCE_DIR) + "/tests/fixtures/system/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
#endif

}  // namespace platform
