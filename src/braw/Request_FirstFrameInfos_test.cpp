/*
 * Tests the first-frame request through the manager. The tests cover a clip's settings record
 * being built by one submitted job and then handed out again, failures leaving the returned
 * pointer or the clip's record empty, and what ProcessReadFrame does for each of its flags,
 * including error kind 2 and the lock being free afterwards. Clips are described to the test
 * environment as key lines, and the log is searched and counted to see which paths ran and how
 * many jobs were submitted.
 */
#include "braw/Request_FirstFrameInfos.h"

#include <gtest/gtest.h>

#include "braw/Clip.h"
#include "braw/Manager.h"
#include "braw/braw_testkit.h"
#include "braw/tqBufferManager.h"

namespace {

class FirstFrameTest : public BrawManagerTest {
protected:
    FirstFrameTest() { flushOnTearDown = true; }
    std::uint64_t addClip(const std::string& lines = {}, const std::string& name = "a.braw") {
        // Every clip is 16 by 8; the test's extra lines are appended after the size.
        return addClipFile(name, "width = 16\nheight = 8\n" + lines);
    }
    // A first-frame request for frame 0 of the clip, as the read-out prepares it.
    std::shared_ptr<qvBRAW_Request_FirstFrameInfos> request(std::uint64_t clipID) {
        // Only the clip ID and a fresh buffer manager are set; the frame index and all flags keep
        // their defaults, so the request reads frame 0 and does nothing in the hook unless a test
        // sets a flag.
        auto made = std::make_shared<qvBRAW_Request_FirstFrameInfos>();
        made->m_clipID = clipID;
        made->m_bufferManager = newBufferManager();
        return made;
    }
};

// Two calls for one clip must return the very same record, with one job submitted and the second
// call logging that the record already exists.
TEST_F(FirstFrameTest, recordIsBuiltOnceAndHandedOutAgain) {
    start();
    const std::uint64_t clip = addClip();
    std::shared_ptr<tqSettingsInitData> first;
    std::shared_ptr<tqSettingsInitData> second;
    EXPECT_FALSE(manager->getAllDataFromClip(clip, first).error);
    EXPECT_FALSE(manager->getAllDataFromClip(clip, second).error);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->iso, 800u);
    EXPECT_EQ(first->isoCount, 6u);
    EXPECT_EQ(first->colorTempMin, 2000u);
    EXPECT_EQ(first->exposureMax, 5.0f);
    const std::string log = env->log();
    EXPECT_EQ(countOf(log, "Submitting Job"), 1u);
    EXPECT_EQ(countOf(log, "ClipSourceSettingsInitData already exists for this clip !"), 1u);
    // Building the record must not leave any request destroyed unfinished.
    EXPECT_EQ(countOf(log, "Destroyed but not finished"), 0u);
}

// A manager that was never started answers with its not-initialized error and an empty pointer; a
// started one answers the unknown ID 42 with the null-clip error.
TEST_F(FirstFrameTest, managerNotReadyAndUnknownClipLeaveThePointerEmpty) {
    {
        BrawStandInEnv quiet;
        qvBRAW_Manager idle;
        std::shared_ptr<tqSettingsInitData> data;
        const QvResult result = idle.getAllDataFromClip(0, data);
        EXPECT_EQ(std::string(result.messageText()), "Blackmagic is not initialized : Abnormal error.");
        EXPECT_FALSE(data);
        EXPECT_NE(quiet.log().find("getSourceSettingsInitDataFromFile - Nothing to do, BM is not init !"),
                  std::string::npos);
    }
    start();
    std::shared_ptr<tqSettingsInitData> data;
    EXPECT_EQ(std::string(manager->getAllDataFromClip(42, data).messageText()),
              "initClipSourceSettingsInitData - Clip is NullPtr");
    EXPECT_FALSE(data);
}

// With the frame read failing, each call reports an error yet still hands back the record it read,
// while the clip keeps none; so the second call submits its own job, two in all.
TEST_F(FirstFrameTest, failedFirstFrameLeavesNoRecordSoTheNextCallReadsAgain) {
    start();
    const std::uint64_t clip = addClip("null.Job.ReadFrame = 1\n");
    for (int call = 0; call < 2; ++call) {
        std::shared_ptr<tqSettingsInitData> data;
        EXPECT_EQ(std::string(manager->getAllDataFromClip(clip, data).messageText()),
                  "Error happened ! Impossible to call initClipSourceSettingsInitData !");
        EXPECT_TRUE(data);  // the caller still sees what was read
        std::shared_ptr<qvBRAW_Clip> open;
        manager->GetClip(open, clip);
        EXPECT_FALSE(open->m_sourceSettingsInitData);
    }
    EXPECT_EQ(countOf(env->log(), "Submitting Job"), 2u);

    // A clip-level failure: the record goes too, before anything is submitted.
    const std::uint64_t broken = addClip("fail.Clip.GetCameraType = E_FAIL\n", "b.braw");
    std::shared_ptr<tqSettingsInitData> data;
    EXPECT_EQ(std::string(manager->getAllDataFromClip(broken, data).messageText()), "BM Get Camera Name error");
    EXPECT_EQ(countOf(env->log(), "Submitting Job"), 2u);
}

// What ProcessReadFrame does for each of its flags, run by the read callback.
TEST_F(FirstFrameTest, readHookFlags) {
    start();
    const std::uint64_t clip = addClip("meta.camera = 8:A\nmeta.fps = 4:23.976\nframe.expo = 0.25\n");

    auto nothing = request(clip);
    // ProcessFrameSync returns 0 here whether or not the request failed; the outcome is read from
    // m_errorKind and m_errorMessage.
    EXPECT_EQ(manager->ProcessFrameSync(nothing), 0);
    EXPECT_EQ(nothing->m_errorKind, 0);
    EXPECT_TRUE(nothing->m_finished);
    EXPECT_FALSE(nothing->m_metadataRead);
    EXPECT_EQ(countOf(env->log(), "Getting Metadata from Iterator"), 0u);

    auto metadata = request(clip);
    metadata->m_readMetadata = true;
    metadata->m_cloneProcessingAttributes = true;
    EXPECT_EQ(manager->ProcessFrameSync(metadata), 0);
    EXPECT_EQ(metadata->m_errorKind, 0);
    EXPECT_TRUE(metadata->m_metadataRead);
    // Values come back as text: the float fps entry reads with six decimals, 23.976000.
    EXPECT_EQ(metadata->m_metadata, (MetadataEntries{{"camera", "A"}, {"fps", "23.976000"}}));
    ASSERT_NE(metadata->m_frameProcessingAttributes, nullptr);
    EXPECT_NE(env->log().find(metadata->tag() + "Cloning Frame Processing Attributes for First Frame Request"),
              std::string::npos);

    // A record-less attribute read and a missing iterator fail with kind 2; the read callback
    // releases the lock once.
    auto noRecord = request(clip);
    // No record was given, so getFrameInfosFromBM fails and the request records kind 2 with that
    // call's error text.
    noRecord->m_readFrameAttributes = true;
    EXPECT_EQ(manager->ProcessFrameSync(noRecord), 0);
    EXPECT_EQ(noRecord->m_errorMessage,
              "(2) getFrameInfosFromBM Querying interface IID_IBlackmagicRawClipProcessingAttributes failed !");
    // try_lock succeeding shows the lock is no longer held after the failure, so it was released
    // rather than left taken.
    ASSERT_TRUE(noRecord->m_mutex.try_lock());
    noRecord->m_mutex.unlock();
    EXPECT_FALSE(noRecord->m_jobInFlight);
}

TEST_F(FirstFrameTest, missingIteratorAndFailedCloneOfTheFrame) {
    // For every frame of this clip the environment makes GetMetadataIterator yield no iterator and
    // CloneFrameProcessingAttributes fail.
    start("null.Frame.GetMetadataIterator = 1\nfail.Frame.CloneFrameProcessingAttributes = E_FAIL\n");
    const std::uint64_t clip = addClip();
    auto metadata = request(clip);
    metadata->m_readMetadata = true;
    EXPECT_EQ(manager->ProcessFrameSync(metadata), 0);
    EXPECT_EQ(metadata->m_errorKind, 2);
    EXPECT_EQ(metadata->m_errorMessage, "(2) Impossible to get Metadata Iterator ! ");
    ASSERT_TRUE(metadata->m_mutex.try_lock());
    metadata->m_mutex.unlock();

    auto clone = request(clip);
    clone->m_cloneProcessingAttributes = true;
    EXPECT_EQ(manager->ProcessFrameSync(clone), 0);
    // A failed clone is no error: the kind stays 0, the pointer stays null, and only the log
    // carries the unspecified-error text.
    EXPECT_EQ(clone->m_errorKind, 0);
    EXPECT_EQ(clone->m_frameProcessingAttributes, nullptr);
    EXPECT_NE(
        env->log().find("Cloning Frame Processing Attributes for First Frame Request Failed with Unspecified error"),
        std::string::npos);
}

// Builds "1,2,…,count", the element list of the array metadata lines; count 3 gives "1,2,3".
std::string numbers(int count) {
    std::string list;
    for (int i = 1; i <= count; ++i)
        list += (i > 1 ? "," : "") + std::to_string(i);
    return list;
}

// Every kind of value the metadata walk meets, in the iterator's order.
TEST_F(FirstFrameTest, metadataValuesAsText) {
    start();
    const std::string hundred(100, 'a');
    const std::uint64_t clip = addClip("meta.s100 = 8:" + hundred + "\nmeta.s101 = 8:" + std::string(101, 'b') +
                                       "\nmeta.a25 = 27:19:" + numbers(25) + "\nmeta.a26 = 27:19:" + numbers(26) +
                                       "\nmeta.floats = 27:4:1.5,2\nmeta.bytes = 27:17:1,2,3\nmeta.half = 4:0.5\n"
                                       "meta.double = 5:2.5\nmeta.empty = 8:\nmeta.short = 2:-7\n"
                                       "meta.big = 19:4000000000\nmeta.words = 27:18:7,65535\n"
                                       "meta.odd = 27:5:1.5,2.5\nmeta.stop = 2:1\nmeta.after = 2:9\n"
                                       "fail.MetadataIterator.GetData@stop = E_FAIL\n");
    auto metadata = request(clip);
    metadata->m_readMetadata = true;
    EXPECT_EQ(manager->ProcessFrameSync(metadata), 0);
    ASSERT_EQ(metadata->m_errorKind, 0);
    // A 100-character string is kept and a 101-character one is shown as too big; a 25-element
    // array is listed and a 26-element one is too big. The double entry reads as Unknown, the
    // empty string is logged but absent from the result, and the failed GetData at stop ends the
    // walk, so neither stop nor after appears.
    const MetadataEntries expected = {
        {"s100", hundred},
        {"s101", "Too big to display"},
        {"a25", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25"},
        {"a26", "Too big to display"},
        {"floats", "1.5, 2"},
        {"bytes", "1, 2, 3"},
        {"half", "0.500000"},
        {"double", "Unknown"},
        {"short", "-7"},
        {"big", "4000000000"},
        {"words", "7, 65535"},
        {"odd", ", "},  // elements of an unknown type are not read
    };
    EXPECT_EQ(metadata->m_metadata, expected);
    const std::string log = env->log();
    EXPECT_NE(log.find("| operator ()|    - Metadata Found : empty : \n"), std::string::npos);
    EXPECT_NE(log.find("Failed to get data from IBlackmagicRawMetadataIterator!"), std::string::npos);
    EXPECT_EQ(log.find("Metadata Found : after"), std::string::npos);

    // A null iterator gives an empty list rather than an error.
    EXPECT_TRUE(GetMetadataFromIterator(nullptr).empty());
}

}  // namespace
