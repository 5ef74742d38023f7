#pragma once
// Test support for the camera-RAW media jobs: the two panel folders inside a fresh data folder, the
// stand-in libraries copied where a test wants them, stand-in RED clip files, and a logger at
// INFO. Only the test programs include this.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/Instance.h"
#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging_testkit.h"
#include "media/r3dSdk.h"

class MediaSdkEnv {
public:
    MediaSdkEnv() {
        initLogging(qvLogLevels::INFO, "media_test.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
        m_byIdentifier = m_data.root() + "/panel-id/ProcessUtils/";
        m_byName = m_data.root() + "/panel-name/ProcessUtils/";
        std::filesystem::create_directories(m_byIdentifier);
        std::filesystem::create_directories(m_byName);
        setBrawLibraryFoldersForTests(BrawLibraryFolders{"", m_byIdentifier, m_byName});
    }
    ~MediaSdkEnv() {
        setBrawLibraryFoldersForTests(std::nullopt);
        resetBlackmagicRawLoaderForTests();
    }
    MediaSdkEnv(const MediaSdkEnv&) = delete;
    MediaSdkEnv& operator=(const MediaSdkEnv&) = delete;

    const std::string& byIdentifier() const { return m_byIdentifier; }
    const std::string& byName() const { return m_byName; }
    const std::string& root() const { return m_data.root(); }
    std::string log() const { return readWholeFile(m_data.logFolder() + "/media_test.log"); }

    // Copies the RED stand-in (or another file) into folder as the RED library.
    static void putRedLibrary(const std::string& folder,
                              const std::string& source = std::string(WF_STANDIN_DIR) + "/" + kR3dLibraryFileName) {
        std::filesystem::copy_file(source, folder + kR3dLibraryFileName,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    static void putBrawLibrary(const std::string& folder) {
        std::filesystem::copy_file(std::string(WF_STANDIN_DIR) + "/" + kBlackmagicRawLibraryFileName,
                                   folder + kBlackmagicRawLibraryFileName,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // A stand-in RED clip file named name in the data folder, with the given "key = value" lines.
    std::string redClip(const std::string& name, const std::string& lines) const {
        const std::string path = m_data.root() + "/" + name;
        std::ofstream(path, std::ios::binary) << "R3D-STANDIN 1\n" << lines;
        return path;
    }

private:
    TempAppDataEnv m_data;
    std::string m_byIdentifier;
    std::string m_byName;
};

inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}
