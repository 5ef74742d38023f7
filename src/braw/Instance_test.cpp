/*
 * Tests Instance's library search, size check and release, and initPipeline's device choice. Each
 * test runs against a BrawStandInEnv that supplies the library folders, takes "key = value" lines
 * setting the pipeline list and forced failures, and captures the log text. Every test builds its
 * own environment and Instance and checks return values, fields and exact log lines.
 */
#include "braw/Instance.h"

#include <gtest/gtest.h>

#include "braw/braw_testkit.h"

namespace {

// Creates the parent folders, an empty file, then grows or shrinks it to exactly size bytes, so
// only the byte count of the library file is under test and never its content.
void writeFileOfSize(const std::string& path, std::int64_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

// Only a missing trailing "/" is added: an existing one is not doubled, an empty folder stays
// empty, and backslashes are neither converted nor treated as a separator.
TEST(LibraryFolder, normalizeOnlyAppendsTheSeparator) {
    const std::pair<const char*, const char*> rows[] = {
        {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"", ""}, {"C:\\a\\b", "C:\\a\\b/"}};
    for (const auto& [given, expected] : rows)
        EXPECT_EQ(normalizeLibraryFolder(given), expected) << given;
}

TEST(LibraryVersion, onlyTheExpectedSizePasses) {
    BrawStandInEnv env;
    const std::string folder = env.folder() + "sizes/";
    // The sizes are one byte below, at and above the accepted size, so only delta 0 may pass; a
    // fresh Instance per round keeps the earlier round's folder from carrying over.
    for (std::int64_t delta : {-1, 0, 1}) {
        writeFileOfSize(folder + kBlackmagicRawLibraryFileName, kBlackmagicRawLibraryExpectedSize + delta);
        Instance instance;
        utf8ToBSTR(instance.libraryFolder, folder.c_str());
        EXPECT_EQ(instance.isTheDllLastVersion(), delta == 0) << delta;
    }
}

// libraryFolder names a folder without the file, so its size is logged as -1 and the check goes on
// to the panel folders, where it passes.
TEST(LibraryVersion, fallsBackToThePanelFoldersWhenTheLoadedFileIsGone) {
    BrawStandInEnv env;
    Instance instance;
    utf8ToBSTR(instance.libraryFolder, (env.folder() + "gone/").c_str());
    // The injected panel folder by identifier holds the stand-in, of the accepted size.
    EXPECT_TRUE(instance.isTheDllLastVersion());
    EXPECT_NE(env.log().find("Dll Filesize : -1"), std::string::npos);
}

// The second search must return 0 without logging anything, because BMInit is already true; the
// folder found is the program's own, which is searched first.
TEST(LibrarySearch, secondSearchAfterSuccessDoesNothing) {
    BrawStandInEnv env;
    Instance instance;
    EXPECT_EQ(instance.searchAndInitBM(), 0);
    ASSERT_TRUE(instance.BMInit);
    ASSERT_NE(instance.factory, nullptr);
    const std::string before = env.log();
    EXPECT_EQ(instance.searchAndInitBM(), 0);
    // An unchanged log is the proof that no folder was tried again.
    EXPECT_EQ(env.log(), before);
    EXPECT_EQ(bstrToUtf8(instance.libraryFolder), env.folder());
    // Release must clear BMInit, libraryFolder and factory, not just free what they point to.
    instance.Release();
    EXPECT_FALSE(instance.BMInit);
    EXPECT_EQ(instance.libraryFolder, nullptr);
    EXPECT_EQ(instance.factory, nullptr);
}

// Release with no library loaded still logs its opening and closing lines, with the null-library
// line between them.
TEST(LibrarySearch, releaseWithoutLibrary) {
    BrawStandInEnv env;
    Instance instance;
    instance.Release();
    const std::string log = env.log();
    const auto first = log.find("Releasing BMD Libs Win");
    const auto second = log.find("No need to release BMD Lib, it is null");
    const auto third = log.find("BMD Libs Released");
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

struct PipelineRow;
void PrintTo(const PipelineRow& row, std::ostream* out);

// One case of initPipeline: the environment configuration, whether a device is stored, how many
// "-- New Pipeline : " lines appear, and a log line that must appear.
struct PipelineRow {
    const char* conf;
    bool created;
    std::size_t pipelinesLogged;
    const char* errorLine;  // empty: none
};

// Names each generated case after its configuration text, so a failing case can be identified in
// the output.
void PrintTo(const PipelineRow& row, std::ostream* out) { *out << brawRowName(row.conf); }

class PipelineSelection : public ::testing::TestWithParam<PipelineRow> {};

TEST_P(PipelineSelection, walksThePipelinesUntilTheCpuDevice) {
    const PipelineRow& row = GetParam();
    BrawStandInEnv env(row.conf);
    Instance instance;
    ASSERT_EQ(instance.searchAndInitBM(), 0);
    EXPECT_EQ(initPipeline(&instance, blackmagicRawPipelineCPU), row.created);
    EXPECT_EQ(instance.pipelineDevice != nullptr, row.created);
    const std::string log = env.log();
    EXPECT_EQ(countOf(log, "-- New Pipeline : "), row.pipelinesLogged) << log;
    if (*row.errorLine) {
        EXPECT_NE(log.find(row.errorLine), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Replacing old pipeline with new one created") != std::string::npos, row.created);
    instance.Release();
}

// Walk traces: by default the CPU pipeline is found at once (1 logged); with cuda,metl,cpub it is
// the third (3 logged); cuda,opcl has no CPU pipeline, so 2 are logged and nothing is stored.
// Failures at the iterators log 0 or 1 pipelines; a failed CreateDevice logs 2. None of them store
// a device.
INSTANTIATE_TEST_SUITE_P(
    Rows, PipelineSelection,
    ::testing::Values(
        PipelineRow{"", true, 1, ""}, PipelineRow{"pipelines = cuda,metl,cpub", true, 3, ""},
        PipelineRow{"pipelines = cuda,opcl", false, 2, ""},
        PipelineRow{"pipelines = cpub,cuda\nfail.Factory.CreatePipelineDeviceIterator = E_FAIL", false, 1, "|ERR|"},
        PipelineRow{"pipelines = cpub,cuda\nfail.PipelineDeviceIterator.CreateDevice = E_FAIL", false, 2,
                    "| initPipeline|- Error while creating Device : "},
        PipelineRow{"fail.Factory.CreatePipelineIterator = E_FAIL", false, 0,
                    "Error while creating Pipeline Iterator : "},
        PipelineRow{"fail.PipelineIterator.GetPipeline@0 = E_FAIL", false, 0, "Getting First Pipeline error : "}));

// The configuration has no Metal pipeline, so that request fails and must leave the CPU device in
// place; the CUDA request then replaces it and also sets the CUDA buffer resource type.
TEST(PipelineSelection, failedSelectionKeepsTheEarlierDevice) {
    BrawStandInEnv env("pipelines = cuda,cpub");
    Instance instance;
    ASSERT_EQ(instance.searchAndInitBM(), 0);
    ASSERT_TRUE(initPipeline(&instance, blackmagicRawPipelineCPU));
    PipelineInfos* first = instance.pipelineDevice;
    EXPECT_FALSE(initPipeline(&instance, blackmagicRawPipelineMetal));
    EXPECT_EQ(instance.pipelineDevice, first);
    ASSERT_TRUE(initPipeline(&instance, blackmagicRawPipelineCUDA));
    EXPECT_EQ(instance.pipelineDevice->pipeline, blackmagicRawPipelineCUDA);
    EXPECT_EQ(instance.pipelineDevice->resourceType, blackmagicRawResourceTypeBufferCUDA);
    instance.Release();
}

// Known codes print their names, while an unknown instruction set or an interop of 0 prints
// "Unknown". An empty pipeline name leaves its label bare, and the text ends without a final
// newline.
TEST(PipelineInfosText, namesKnownCodesAndUnknownOnes) {
    PipelineInfos infos;
    infos.instructionSet = brawFourCC("avx_");
    infos.deviceIndex = 2;
    infos.interop = brawFourCC("opgl");
    infos.name = "GPU 0";
    EXPECT_EQ(infos.toString(),
              "- Pipeline Infos : \n    - Instruction set : AVX\n    - Device Index : 2\n    - Interop : OpenGL\n"
              "    - Name : GPU 0\n    - Pipeline Name : ");
    infos.instructionSet = brawFourCC("neon");
    infos.interop = 0;
    EXPECT_NE(infos.toString().find("Instruction set : Unknown\n"), std::string::npos);
    EXPECT_NE(infos.toString().find("Interop : Unknown\n"), std::string::npos);
}

}  // namespace
