/*
 * Tests the options reader and one early failure of the command. A fixture writes an options file
 * to a temporary path and reads it back, checking required keys, optional flags, the filtering of
 * command identifiers and the validation of sequence lists. A command test holds the temporary
 * XML's lock from outside and checks that the run gives up with exit code 1 before the XML exists.
 */
#include "analysis/command_getProjectInfos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/cacheEntryLock.h"
#include "core/qvLogging_testkit.h"

namespace {

class OptionsReader : public ::testing::Test {
protected:
    // Named after the running test so that tests never share an options file; TearDown removes it.
    std::string path = ::testing::TempDir() + "wf_options_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";

    void TearDown() override { std::remove(path.c_str()); }

    QvResult read(const std::string& extra, ProjectInfos& infos) {
        // Every required key is written with a valid value, so any error comes from what `extra`
        // adds; `extra` must begin with a comma because it follows the last member.
        std::ofstream(path) << R"({"projectPath":"p.prproj","projectInfosResultPath":"a.json",)"
                               R"("binInfosResultPath":"b.json","sequenceTreeInfosResultPath":"c.json",)"
                               R"("onlyUsedElements":true,"fromSeqList":true,"seqList":["s1","s2"],)"
                               R"("nestedSeqEntirelyUsed":true,"multicamEntirelyUsed":true,)"
                               R"("multicamOnlyUsedAngle":false,"getNestedSequencesInfos":false,)"
                               R"("discardMutedTracks":false,"discardDisabledTimelineClips":false,)"
                               R"("commandID":"Run_1-a.b","fillPrProIDs":false)"
                            << extra << "}";
        return readProjectInfosOptions(path, infos);
    }
};

TEST_F(OptionsReader, RequiredKeysAndOptionalDefaults) {
    ProjectInfos infos;
    ASSERT_FALSE(read("", infos).error);
    EXPECT_EQ(infos.projectPath, "p.prproj");
    EXPECT_EQ(infos.sequenceTreeInfosResultPath, "c.json");
    EXPECT_TRUE(infos.onlyUsedElements && infos.fromSeqList && infos.nestedSeqEntirelyUsed);
    EXPECT_EQ(infos.seqList, (std::vector<qvUtf8String>{"s1", "s2"}));
    EXPECT_FALSE(infos.multicamOnlyUsedAngle || infos.getNestedSequencesInfos || infos.discardMutedTracks ||
                 infos.discardDisabledTimelineClips || infos.fillPrProIDs);
    EXPECT_EQ(infos.commandID, "Run_1-a.b");
    // Optional flags missing from the file keep their ProjectInfos defaults, which are all false.
    EXPECT_FALSE(infos.automaticTestMode || infos.qvWarpAllInfos || infos.exportAudioChannelGroups);

    ProjectInfos flags;
    ASSERT_FALSE(
        read(R"(,"automaticTestMode":true,"qvWarpAllInfos":true,"exportAudioChannelGroups":true)", flags).error);
    EXPECT_TRUE(flags.automaticTestMode && flags.qvWarpAllInfos && flags.exportAudioChannelGroups);

    // Optional keys of the wrong type are ignored.
    ProjectInfos wrong;
    ASSERT_FALSE(read(R"(,"automaticTestMode":1,"qvWarpAllInfos":"yes")", wrong).error);
    EXPECT_FALSE(wrong.automaticTestMode || wrong.qvWarpAllInfos);
}

TEST_F(OptionsReader, CommandIdentifiersThatCouldLeaveTheCacheFolderAreRefused) {
    // One message covers every refusal, including control characters and invalid UTF-8, not only
    // separators.
    const char* const refused = "Error Reading Json Option : commandID may not hold a path separator";
    struct Case {
        std::string id;       // JSON text between the quotes
        const char* message;  // nullptr: accepted
    } cases[] = {{"abc", nullptr},
                 {"", nullptr},
                 {"a.b-c_d", nullptr},
                 {"{4F2A-99}", nullptr},
                 {"job 1", nullptr},
                 {"a..b", nullptr},
                 {"...", nullptr},
                 {"\xC3\xA9", nullptr},
                 {"..", refused},
                 {".", refused},
                 {"a/b", refused},
                 {"../escape", refused},
                 {"a\\\\b", refused},
                 {"a\\u0000b", refused},
                 {"a\\tb", refused},
                 {"a\\u007fb", refused},
                 {"\\u001f", refused},
                 {"a\xff"
                  "b",
                  refused},
                 {"a\\udc00", refused},
                 {"\xc0\xaf", refused}};
    for (const Case& c : cases) {
        ProjectInfos infos;
        // The identifier goes before fillPrProIDs and every other key is present, so a refused
        // identifier is the only possible error.
        std::string extra = R"(,"commandID":")" + c.id + "\"";
        std::ofstream(path) << R"({"projectPath":"","projectInfosResultPath":"","binInfosResultPath":"",)"
                               R"("sequenceTreeInfosResultPath":"","onlyUsedElements":true,"fromSeqList":true,)"
                               R"("seqList":[],"nestedSeqEntirelyUsed":true,"multicamEntirelyUsed":true,)"
                               R"("multicamOnlyUsedAngle":false,"getNestedSequencesInfos":false,)"
                               R"("discardMutedTracks":false,"discardDisabledTimelineClips":false)"
                            << extra << R"(,"fillPrProIDs":false})";
        QvResult result = readProjectInfosOptions(path, infos);
        // An accepted identifier must give no error and an empty message; streaming c.id names the
        // failing case.
        EXPECT_EQ(result.error, c.message != nullptr) << c.id;
        EXPECT_EQ(result.messageText(), c.message ? c.message : "") << c.id;
    }
}

// A sequence identifier holding a NUL would stand for the one before it, and one that is not
// UTF-8 for none the panel sent: the list is refused as a list of another kind.
TEST_F(OptionsReader, SequenceListsOfTextsThatAreNotValidAreRefused) {
    // A NUL escape, a raw byte that is not UTF-8 and a lone surrogate escape.
    for (const char* entry : {"s\\u0000x", "s\xff", "s\\udc00"}) {
        SCOPED_TRACE(entry);
        // The file ends right after seqList. An accepted list would instead fail on the next
        // missing key, so the expected message proves that the list itself was refused.
        std::ofstream(path) << R"({"projectPath":"p.prproj","projectInfosResultPath":"a.json",)"
                               R"("binInfosResultPath":"b.json","sequenceTreeInfosResultPath":"c.json",)"
                               R"("onlyUsedElements":true,"fromSeqList":true,"seqList":["s",")"
                            << entry << R"("]})";
        ProjectInfos infos;
        EXPECT_EQ(readProjectInfosOptions(path, infos).messageText(),
                  std::string("Error Reading Json Option : no seqList"));
    }
}

}  // namespace

namespace {

// A run that finds the temporary XML of its identifier in use by another run waits, then gives
// up before it converts or reads anything: the "test" modes only read the XML, but not while
// another run writes it.
TEST(GetProjectInfosCommand, ABusyTemporaryXmlEndsTheRunWithTheWaitingError) {
    // Set up before getCacheFolder, whose folder the test then writes into.
    TempAppDataEnv env;
    // The wait is cut to 50 ms, so the run gives up quickly and reports "0 seconds". The earlier
    // bound is kept and restored at the end.
    const auto bound = setOtherRunWaitBound(std::chrono::milliseconds(50));
    qvUtf8String cache;
    ASSERT_FALSE(getCacheFolder(cache).error);
    const std::string options =
        R"({"projectPath":"p.prproj","projectInfosResultPath":"","binInfosResultPath":"",)"
        R"("sequenceTreeInfosResultPath":"","onlyUsedElements":true,"fromSeqList":false,"seqList":[],)"
        R"("nestedSeqEntirelyUsed":true,"multicamEntirelyUsed":true,"multicamOnlyUsedAngle":false,)"
        R"("getNestedSequencesInfos":false,"discardMutedTracks":false,"discardDisabledTimelineClips":false,)"
        R"("commandID":"busy","fillPrProIDs":false})";
    const std::string ownOptions = env.root() + "/options.json";
    std::ofstream(ownOptions) << options;
    // A test-mode run takes its options from this name in the cache folder, not from args[1].
    std::ofstream(cache + "/projectInfos_Options.json") << options;
    // The temporary XML for commandID "busy"; its lock is the separate file that
    // cacheEntryLockPath names.
    const std::string xml = cache + "/prprojXMLTemp_busy.xml";
    const struct {
        std::vector<qvUtf8String> args;
        // The held mode is chosen to clash. A normal run locks the XML exclusively, so a shared
        // holder blocks it; a test run locks it shared, so an exclusive holder blocks it.
        platform::LockMode held;
    } cases[] = {
        {{"-getProjectInfos", ownOptions}, platform::LockMode::Shared},
        {{"-getProjectInfos", ownOptions, "test"}, platform::LockMode::Exclusive},
    };
    for (const auto& c : cases) {
        platform::FileLock other;
        // 0 means this lock was taken, so the command finds the entry busy.
        ASSERT_EQ(other.tryLock(cacheEntryLockPath(xml), c.held), 0);
        testing::internal::CaptureStderr();
        // Exit code 1 comes from the lock step. The result paths are empty, so nothing was
        // declared for writing.
        EXPECT_EQ(command_getProjectInfos(c.args), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Gave up waiting after 0 seconds for another run to release " + xml);
        // Neither mode created the XML, which shows the run stopped before converting or reading.
        EXPECT_FALSE(pathExists(xml));
    }
    setOtherRunWaitBound(bound);
}

}  // namespace
