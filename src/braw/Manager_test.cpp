/*
 * Tests for qvBRAW_Manager, run against BrawStandInEnv, whose configuration text makes chosen SDK
 * calls fail with a given code or hand back null. Each test checks return codes, the text of
 * m_errorInfo, lines in env.log() and that env.stats() equals kClean once Release has run, which
 * shows that every object built was given back. ManagerRun repeats the media jobs' init sequence.
 * Parameterised suites walk each init failure step and the GPU device path. Other tests cover
 * Release waiting on the clip-table lock, clip-geometry creation and the codec-configuration log
 * through FakeConfiguration.
 */
#include "braw/Manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "braw/braw_testkit.h"

namespace {

// Builds a manager on the stand-in the way the media jobs do.
struct ManagerRun {
    // result keeps -1 only until the constructor stores init's return value.
    std::unique_ptr<qvBRAW_Manager> manager = std::make_unique<qvBRAW_Manager>();
    int result = -1;

    // The order matters: the instance searches for the library and the environment holds it before
    // init takes ownership of the instance, which Release later deletes.
    explicit ManagerRun(BrawStandInEnv& env) {
        auto* instance = new Instance();
        instance->searchAndInitBM();
        env.holdLibrary();
        result = manager->init(instance);
    }
};

struct FailureRow;
void PrintTo(const FailureRow& row, std::ostream* out);

// conf is the environment text that makes one init step fail, errorInfo the message m_errorInfo
// must carry, and logLine a substring the log must contain.
struct FailureRow {
    const char* conf;
    const char* errorInfo;
    const char* logLine;
};

// Names each parameter row in gtest output by its configuration text, through brawRowName.
void PrintTo(const FailureRow& row, std::ostream* out) { *out << brawRowName(row.conf); }

class ManagerInitFailure : public ::testing::TestWithParam<FailureRow> {};

// A "Thread : " line is written only by logCodecConfiguration, so its absence shows that init
// stopped before the configuration was logged. A clean stats() after Release shows that whatever
// was built before the failing step was still given back.
TEST_P(ManagerInitFailure, reportsItsStepKeepsWhatWasBuiltAndReleasesEverything) {
    const FailureRow& row = GetParam();
    BrawStandInEnv env(row.conf);
    ManagerRun run(env);
    EXPECT_EQ(run.result, 1);
    EXPECT_STREQ(std::string(run.manager->m_errorInfo.messageText()).c_str(), row.errorInfo);
    run.manager->Release();
    const std::string log = env.log();
    EXPECT_NE(log.find(row.logLine), std::string::npos) << log;
    EXPECT_EQ(log.find("Thread : "), std::string::npos);
    EXPECT_EQ(env.stats(), BrawStandInEnv::kClean);
}

// Rows come in the order of init's steps. The CreateCodec and GetResourceManager steps each have a
// failing-code row and a null-result row that lead to the same m_errorInfo text; only the logged
// text differs.
INSTANTIATE_TEST_SUITE_P(
    EachStep, ManagerInitFailure,
    ::testing::Values(
        FailureRow{
            "fail.Factory.CreateCodec = E_FAIL", "Blackmagic Factory creation error : Abnormal error.",
            "qvBRAW_Manager init - Failed to create IBlackmagicRaw (CreateCodec function) : Unspecified error\n"},
        FailureRow{"null.Factory.CreateCodec = 1", "Blackmagic Factory creation error : Abnormal error.",
                   "qvBRAW_Manager init - Failed to create IBlackmagicRaw (CreateCodec function) : "},
        FailureRow{"fail.Codec.QueryInterface@Configuration = E_NOINTERFACE",
                   "Impossible to Query BlackmagicRawConfiguraton from Codec",
                   "qvBRAW_Manager init - Impossible to query Configuration from Codec : "},
        FailureRow{"fail.Codec.QueryInterface@ConfigurationEx = E_NOINTERFACE",
                   "Impossible to Get ConfigurationEx from Codec",
                   "| initFromFramework|Impossible to Get ConfigurationEx from Codec"},
        FailureRow{"null.ConfigurationEx.GetResourceManager = 1",
                   "Impossible to Get ResourceManager from ConfigurationEx",
                   "| initFromFramework|Impossible to Get ResourceManager from ConfigurationEx"},
        FailureRow{"fail.ConfigurationEx.GetResourceManager = E_FAIL",
                   "Impossible to Get ResourceManager from ConfigurationEx",
                   "Impossible to Get ResourceManager from ConfigurationEx"},
        FailureRow{"fail.Codec.QueryInterface@ManualDecoderFlow1 = E_NOINTERFACE",
                   "Impossible to Get ManualDecoderCPU from Codec", "Impossible to Get ManualDecoderCPU from Codec"},
        FailureRow{"fail.Codec.SetCallback = E_FAIL", "Blackmagic Callback setting error : Abnormal error.",
                   "qvBRAW_Manager init - Failed to set IBlackmagicRawCallback!\n"}));

// On the CPU pipeline the manager builds every object except the GPU decoder.
TEST(ManagerLifecycle, readyManagerHoldsItsObjectsAndGivesAllBack) {
    BrawStandInEnv env;
    ManagerRun run(env);
    ASSERT_EQ(run.result, 0);
    qvBRAW_Manager& manager = *run.manager;
    EXPECT_FALSE(manager.m_errorInfo.error);
    EXPECT_NE(manager.m_codec, nullptr);
    EXPECT_NE(manager.m_configuration, nullptr);
    EXPECT_NE(manager.m_configurationEx, nullptr);
    EXPECT_NE(manager.m_resourceManager, nullptr);
    EXPECT_NE(manager.m_manualDecoderCPU, nullptr);
    EXPECT_EQ(manager.m_manualDecoderGPU, nullptr);
    EXPECT_NE(manager.m_callback, nullptr);
    ASSERT_NE(manager.m_instance->pipelineDevice, nullptr);
    EXPECT_EQ(manager.m_instance->pipelineDevice->pipeline, blackmagicRawPipelineCPU);
    // The CPU device is never asked for a context or command queue.
    EXPECT_EQ(manager.m_instance->pipelineDevice->context, nullptr);
    EXPECT_EQ(manager.m_instance->pipelineDevice->commandQueue, nullptr);

    // A second init is refused and leaves the manager as it was.
    Instance second;
    // The second instance lives on the stack, which holds only because a refused init never takes
    // ownership of it; m_errorInfo must also stay at success.
    EXPECT_EQ(manager.init(&second), 1);
    EXPECT_FALSE(manager.m_errorInfo.error);

    manager.Release();
    EXPECT_EQ(manager.m_codec, nullptr);
    EXPECT_EQ(manager.m_instance, nullptr);
    EXPECT_EQ(manager.m_callback, nullptr);
    // Release must also unload the library, and the log must show the manager being released
    // before the libraries.
    EXPECT_EQ(blackmagicRawLoader().libraryModule, nullptr);
    const std::string log = env.log();
    EXPECT_NE(log.find("m_errorInfo should be on Error at init"), std::string::npos);
    EXPECT_LT(log.find("Releasing Global Manager"), log.find("Releasing BMD Libs Win"));
    EXPECT_EQ(env.stats(), BrawStandInEnv::kClean);
}

// Without an instance, init fails with its own message, and Release logs the manager step but
// never reaches the library step.
TEST(ManagerLifecycle, managerNeverInitialisedOrGivenNoInstance) {
    BrawStandInEnv env;
    qvBRAW_Manager manager;
    EXPECT_EQ(manager.init(nullptr), 1);
    EXPECT_EQ(std::string(manager.m_errorInfo.messageText()), "Blackmagic is not initialized : Abnormal error.");
    manager.Release();
    const std::string log = env.log();
    EXPECT_NE(log.find("qvBRAW_Manager init - Instance is nullptr !"), std::string::npos);
    EXPECT_NE(log.find("Releasing Global Manager"), std::string::npos);
    EXPECT_EQ(log.find("Releasing BMD Libs Win"), std::string::npos);
}

TEST(ManagerLifecycle, instanceWithoutFactory) {
    BrawStandInEnv env("", "nullfactory");
    qvBRAW_Manager manager;
    auto* instance = new Instance();
    // BMInit is set by hand instead of through searchAndInitBM, so init gets past the instance
    // check and fails at the factory check.
    instance->BMInit = true;  // as if a library had been found but gave no factory
    EXPECT_EQ(manager.init(instance), 1);
    EXPECT_EQ(std::string(manager.m_errorInfo.messageText()), "Manager Init : Factory is nullptr");
    manager.Release();
    EXPECT_NE(env.log().find("qvBRAW_Manager init - Instance Factory was nullptr"), std::string::npos);
}

struct DeviceRow;
void PrintTo(const DeviceRow& row, std::ostream* out);

// conf is appended after a line that lists the cuda and cpub pipelines; gpuDecoder says whether
// m_manualDecoderGPU must be non-null, and setFromDeviceLogged whether the SetFromDevice failure
// must be logged.
struct DeviceRow {
    const char* conf;
    bool gpuDecoder;
    bool setFromDeviceLogged;
};

void PrintTo(const DeviceRow& row, std::ostream* out) { *out << brawRowName(row.conf); }

class ManagerOnGpuDevice : public ::testing::TestWithParam<DeviceRow> {};

// The manager itself always asks for the CPU; these rows drive the device path of a GPU choice.
TEST_P(ManagerOnGpuDevice, setFromDeviceDecidesTheGpuDecoder) {
    const DeviceRow& row = GetParam();
    BrawStandInEnv env(std::string("pipelines = cuda,cpub\n") + row.conf);
    auto* instance = new Instance();
    instance->searchAndInitBM();
    env.holdLibrary();
    qvBRAW_Manager manager;
    // init's own preparation is done by hand: the manager takes the instance and m_errorInfo is
    // reset to a default QvResult, so that initFromFramework can be called directly with the CUDA
    // pipeline.
    manager.m_instance = instance;
    manager.m_errorInfo = QvResult();
    EXPECT_EQ(manager.initFromFramework(blackmagicRawPipelineCUDA), 0);
    EXPECT_EQ(manager.m_manualDecoderGPU != nullptr, row.gpuDecoder);
    EXPECT_EQ(env.log().find("Impossible to SetFromDevice on new Codec : ") != std::string::npos,
              row.setFromDeviceLogged);
    manager.Release();
    EXPECT_EQ(env.stats(), BrawStandInEnv::kClean);
}

// E_FAIL from SetFromDevice is logged and leaves no GPU decoder; S_FALSE is logged but the decoder
// is still built; a failed ManualDecoderFlow2 query leaves no decoder and no SetFromDevice line.
INSTANTIATE_TEST_SUITE_P(
    Rows, ManagerOnGpuDevice,
    ::testing::Values(DeviceRow{"", true, false}, DeviceRow{"fail.Configuration.SetFromDevice = E_FAIL\n", false, true},
                      DeviceRow{"fail.Configuration.SetFromDevice = S_FALSE\n", true, true},
                      DeviceRow{"fail.Codec.QueryInterface@ManualDecoderFlow2 = E_FAIL\n", false, false}));

TEST(ManagerLifecycle, releaseWaitsForTheClipTableLockAndLogsTheWait) {
    BrawStandInEnv env;
    qvBRAW_Manager manager;
    std::atomic<bool> held{false};
    // The holder keeps the lock until the log shows Release waiting. The 20-second limit turns a
    // Release that never waits into a failed test rather than a hang.
    std::thread holder([&] {
        manager.m_clipsMutex.lock();
        held = true;
        // Keeps the lock until Release says it waits for it (however late that comes), or
        // gives up after a while so that a Release that never waits fails the test, not hangs.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (env.log().find("Will wait for it !") == std::string::npos && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        manager.m_clipsMutex.unlock();
    });
    // Release must start only after the lock is held; otherwise it could take a free lock, which
    // logs nothing, as the next test shows.
    while (!held)
        std::this_thread::yield();
    manager.Release();
    holder.join();
    const std::string log = env.log();
    // The log names the mutex by its address in decimal after " MU", so both lines are matched to
    // this manager's m_clipsMutex.
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(&manager.m_clipsMutex));
    const auto wait = log.find(" MU" + address + " No try_lock m_clipsMutex Will wait for it !");
    const auto done = log.find(" MU" + address + " m_clipsMutex lock dt ");
    ASSERT_NE(wait, std::string::npos) << log;
    ASSERT_NE(done, std::string::npos) << log;
    // The wait line must come before the line with the lock time, and the lines must be logged
    // under Release.
    EXPECT_LT(wait, done);
    EXPECT_NE(log.find("|Manager        | Release| MU"), std::string::npos);
}

TEST(ManagerLifecycle, freeLockIsTakenSilently) {
    BrawStandInEnv env;
    qvBRAW_Manager manager;
    manager.Release();
    // Taking the lock without contention writes no " MU" line at all.
    EXPECT_EQ(env.log().find(" MU"), std::string::npos);
}

TEST(ManagerGeometry, createsGeometryWithoutRotationOrFlip) {
    BrawStandInEnv env;
    ManagerRun run(env);
    ASSERT_EQ(run.result, 0);
    IBlackmagicRawClipGeometry* geometry = nullptr;
    // The caller owns the returned geometry and must Release it.
    ASSERT_EQ(run.manager->createGeometryForClip(&geometry), 0);
    ASSERT_NE(geometry, nullptr);
    std::uint32_t rotation = 0;
    std::uint32_t flip = 0;
    geometry->GetRotation(&rotation);
    geometry->GetFlip(&flip);
    // The manager sets both rotation and flip to brawFourCC("dsbl").
    EXPECT_EQ(rotation, brawFourCC("dsbl"));
    EXPECT_EQ(flip, brawFourCC("dsbl"));
    geometry->Release();
    run.manager->Release();
    EXPECT_EQ(env.stats(), BrawStandInEnv::kClean);
}

TEST(ManagerGeometry, failedCreationReturnsTheSdkResult) {
    BrawStandInEnv env("fail.Factory.CreateClipGeometry = E_ACCESSDENIED");
    ManagerRun run(env);
    ASSERT_EQ(run.result, 0);
    IBlackmagicRawClipGeometry* geometry = nullptr;
    // The SDK's HRESULT comes back unchanged as the int result, the out pointer stays null, and
    // the failure is logged.
    EXPECT_EQ(run.manager->createGeometryForClip(&geometry), E_ACCESSDENIED);
    EXPECT_EQ(geometry, nullptr);
    run.manager->Release();
    EXPECT_NE(env.log().find("Impossible to Create Clip Geometry .. "), std::string::npos);
}

// A configuration that answers what it is told and counts the questions.
class FakeConfiguration : public IBlackmagicRawConfiguration {
public:
    std::uint32_t pipeline = blackmagicRawPipelineCPU;
    // Counts every configuration call except QueryInterface, AddRef and Release, so a zero proves
    // that nothing was asked.
    int calls = 0;

    HRESULT QueryInterface(REFIID, LPVOID*) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT SetPipeline(BlackmagicRawPipeline, void*, void*) override { return ++calls, S_OK; }
    HRESULT GetPipeline(BlackmagicRawPipeline* value, void**, void**) override {
        ++calls;
        *value = pipeline;
        return S_OK;
    }
    HRESULT IsPipelineSupported(BlackmagicRawPipeline value, bool* supported) override {
        ++calls;
        *supported = value == blackmagicRawPipelineMetal;
        return S_OK;
    }
    HRESULT SetCPUThreads(std::uint32_t) override { return ++calls, S_OK; }
    HRESULT GetCPUThreads(std::uint32_t* count) override { return ++calls, *count = 3, S_OK; }
    HRESULT GetMaxCPUThreadCount(std::uint32_t* count) override { return ++calls, *count = 16, S_OK; }
    HRESULT SetWriteMetadataPerFrame(bool) override { return ++calls, S_OK; }
    HRESULT GetWriteMetadataPerFrame(bool* perFrame) override { return ++calls, *perFrame = true, S_OK; }
    HRESULT SetFromDevice(IBlackmagicRawPipelineDevice*) override { return ++calls, S_OK; }
    HRESULT GetVersion(const char** version) override { return ++calls, *version = "9.9", S_OK; }
    // A null camera-support version must be logged as empty text.
    HRESULT GetCameraSupportVersion(const char** version) override { return ++calls, *version = nullptr, S_OK; }
};

TEST(CodecConfigurationLog, namesTheCurrentPipelineAndItsSupportFlags) {
    // Each current pipeline and the name expected for it: CPU, CUDA, "Meta" for Metal, "OpenC" for
    // OpenCL, and empty text for an unknown four-character code.
    const std::pair<std::uint32_t, const char*> rows[] = {{blackmagicRawPipelineCPU, "CPU"},
                                                          {blackmagicRawPipelineCUDA, "CUDA"},
                                                          {blackmagicRawPipelineMetal, "Meta"},
                                                          {blackmagicRawPipelineOpenCL, "OpenC"},
                                                          {brawFourCC("xxxx"), ""}};
    for (const auto& [pipeline, text] : rows) {
        // A fresh environment per row keeps each row's log apart.
        BrawStandInEnv env;
        FakeConfiguration configuration;
        configuration.pipeline = pipeline;
        qvBRAW_Manager manager;
        manager.m_configuration = &configuration;
        manager.logCodecConfiguration();
        manager.m_configuration = nullptr;
        const std::string expected =
            "|Manager        | logCodecConfiguration|Thread : \n    - Count : 3\n    - MaxCount : 16\n"
            "Pipeline supported : \n    - CPU : 0\n    - CUDA : 0\n    - METAL : 1\n    - OPENCL : 0\n"
            "General Infos : \n    - Current Pipeline : " +
            std::string(text) +
            "\n    - WriteMetadataPerFrame : 1\n    - Version : 9.9\n"
            "    - Camera Supported Version : \n";
        EXPECT_NE(env.log().find(expected), std::string::npos) << env.log();
    }
}

TEST(CodecConfigurationLog, asksNothingBelowInfo) {
    BrawStandInEnv env;
    // Logging is set to WARN, so INFO is disabled and logCodecConfiguration must make no
    // configuration call at all.
    initLogging(qvLogLevels::WARN, "braw_test.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    FakeConfiguration configuration;
    qvBRAW_Manager manager;
    manager.m_configuration = &configuration;
    manager.logCodecConfiguration();
    manager.m_configuration = nullptr;
    EXPECT_EQ(configuration.calls, 0);
}

}  // namespace
