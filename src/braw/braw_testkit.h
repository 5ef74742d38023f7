#pragma once
// Test support for the Blackmagic RAW manager: a private copy of the stand-in library as the only
// folder searched, its configuration file, its self-check counters, and a logger at INFO.
// Only the test programs include this.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/Instance.h"
#include "braw/Manager.h"
#include "braw/tqBufferManager.h"
#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging_testkit.h"
#include "platform/dynamicLibrary.h"

class BrawStandInEnv {
public:
    // conf: text of braw-standin.conf beside the copy; variant: "." or a broken variant's folder.
    explicit BrawStandInEnv(const std::string& conf = {}, const std::string& variant = ".") {
        initLogging(qvLogLevels::INFO, "braw_test.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
        m_folder = m_data.root() + "/ProcessUtils/";
        std::filesystem::create_directories(m_folder);
        std::filesystem::copy_file(
            std::string(WF_BRAW_STANDIN_DIR) + "/" + variant + "/" + kBlackmagicRawLibraryFileName,
            m_folder + kBlackmagicRawLibraryFileName);
        if (!conf.empty()) std::ofstream(m_folder + "braw-standin.conf") << conf;
        setBrawLibraryFoldersForTests(BrawLibraryFolders{"", m_folder, ""});
    }
    ~BrawStandInEnv() {
        platform::closeLibrary(m_ownHandle);
        setBrawLibraryFoldersForTests(std::nullopt);
        resetBlackmagicRawLoaderForTests();
    }
    BrawStandInEnv(const BrawStandInEnv&) = delete;
    BrawStandInEnv& operator=(const BrawStandInEnv&) = delete;

    const std::string& folder() const { return m_folder; }
    std::string log() const { return readWholeFile(m_data.logFolder() + "/braw_test.log"); }

    // Keeps the loaded library in place past the manager's Release, for its counters.
    void holdLibrary() {
        std::string error;
        m_ownHandle = platform::openLibrary(m_folder + kBlackmagicRawLibraryFileName, error);
        ASSERT_NE(m_ownHandle, nullptr) << error;
    }
    // The stand-in's {"liveObjects": ..., "violations": ...} text.
    std::string stats() const {
        using StatsFn = int (*)(char*, int);
        auto fn = reinterpret_cast<StatsFn>(platform::librarySymbol(m_ownHandle, "BrawStandIn_Stats"));
        if (!fn) return "no stand-in";
        char text[256] = {};
        fn(text, sizeof text);
        return text;
    }

    static constexpr const char* kClean =
        "{\"liveObjects\": 0, \"liveResources\": 0, \"liveJobs\": 0, \"liveWorkers\": 0, \"violations\": 0}";

private:
    TempAppDataEnv m_data;
    std::string m_folder;
    platform::LibraryHandle m_ownHandle = nullptr;
};

inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Short readable test names: the row's configuration with anything but letters and digits as "_".
inline std::string brawRowName(const char* conf) {
    std::string name;
    for (const char* c = conf; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name.empty() ? "default" : name;
}

// A ready manager on a private stand-in, with clip files written beside the library. Tear-down
// flushes the queue when the test asked for it, releases the manager and checks that the stand-in
// has nothing left alive.
class BrawManagerTest : public ::testing::Test {
protected:
    void start(const std::string& conf = {}) {
        env = std::make_unique<BrawStandInEnv>(conf);
        auto* instance = new Instance();
        instance->searchAndInitBM();
        env->holdLibrary();
        manager = std::make_unique<qvBRAW_Manager>();
        ASSERT_EQ(manager->init(instance), 0);
    }
    void TearDown() override {
        if (!manager) return;
        if (flushOnTearDown) manager->FlushQueue();
        manager->Release();
        EXPECT_EQ(env->stats(), BrawStandInEnv::kClean);
    }
    // Writes a stand-in clip file of that name beside the library; returns its path.
    std::string writeClip(const std::string& name, const std::string& lines = {}) {
        const std::string path = env->folder() + name;
        std::ofstream(path) << "BRAW-STANDIN 1\n" << lines;
        return path;
    }
    // Writes the clip file and adds it to the manager; returns its clip ID.
    std::uint64_t addClipFile(const std::string& name, const std::string& lines) {
        std::uint64_t id = 0;
        EXPECT_EQ(manager->AddClipIfNew(writeClip(name, lines), id), 0);
        return id;
    }
    tqBufferManager* newBufferManager() {
        return new tqBufferManager(manager->m_resourceManager, manager->m_manualDecoderCPU,
                                   manager->m_manualDecoderGPU);
    }

    bool flushOnTearDown = false;
    std::unique_ptr<BrawStandInEnv> env;
    std::unique_ptr<qvBRAW_Manager> manager;
};
