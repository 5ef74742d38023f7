/*
 * Exercises qvBRAW_Clip through the manager's registry and directly, against SDK objects scripted
 * per clip file. Each test starts the manager, optionally with failure lines that make a named SDK
 * call return a chosen HRESULT, then checks open flags, interface pointers, returned texts and log
 * lines. The tests cover the reload decision, timecode reading, id assignment and lookups in the
 * registry, and every failing opening step with its message. They also cover the fallbacks the
 * opening survives.
 */
#include "braw/Clip.h"

#include <gtest/gtest.h>

#include "braw/Manager.h"
#include "braw/SettingsInitData.h"
#include "braw/braw_testkit.h"

namespace {

// A ready manager on the stand-in and clip files written beside it.
class ClipTest : public BrawManagerTest {
protected:
    // The registered clip of a clip file of that name and lines.
    std::shared_ptr<qvBRAW_Clip> addedClip(const std::string& name, const std::string& lines = {}) {
        std::shared_ptr<qvBRAW_Clip> clip;
        // GetClip's result is ignored; an unknown id leaves clip null, and the ASSERT_TRUE in the
        // callers catches it.
        manager->GetClip(clip, addClipFile(name, lines));
        return clip;
    }
};

TEST_F(ClipTest, statesAndTheReloadAnswers) {
    start();
    const std::shared_ptr<qvBRAW_Clip> clip = addedClip("a.braw");
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->m_isOpen);
    EXPECT_FALSE(clip->doesNeedToBeReloaded());
    EXPECT_NE(env->log().find("No need to reload Clip"), std::string::npos);

    // Close(true) keeps the settings record; reload drops it.
    clip->m_sourceSettingsInitData = std::make_shared<tqSettingsInitData>();
    // Close(true) still reports 0 and keeps the record, yet the closed clip must now ask for a
    // reload.
    EXPECT_EQ(clip->Close(true), 0);
    EXPECT_TRUE(clip->m_sourceSettingsInitData);
    EXPECT_TRUE(clip->doesNeedToBeReloaded());
    EXPECT_NE(env->log().find("Clip has been closed and need to be reloaded"), std::string::npos);
    QvResult result("not yet");
    (void)clip->reload(result, manager->m_codec);  // read through the out parameter
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(clip->m_isOpen);
    EXPECT_FALSE(clip->m_sourceSettingsInitData);

    // Open without interfaces: a reload that fails on an open clip.
    (void)clip->reload(result, nullptr);
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(clip->m_isOpen);
    EXPECT_EQ(clip->m_bmClip, nullptr);
    EXPECT_TRUE(clip->doesNeedToBeReloaded());
    EXPECT_NE(env->log().find("Clip is opened but has BM var null ! Reloading Clip"), std::string::npos);
    EXPECT_EQ(releaseClip(clip), 0);
}

TEST_F(ClipTest, sizeQueryThatFailsOnAnOpenClipAsksForAReload) {
    // Makes the frame-0 size probe fail, so a fully opened clip still asks for a reload.
    start("fail.ClipEx.GetBitStreamSizeBytes@0 = E_FAIL");
    const std::shared_ptr<qvBRAW_Clip> clip = addedClip("b.braw");
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->doesNeedToBeReloaded());
    EXPECT_NE(env->log().find("GetBitStreamSizeBytes call returned E_FAIL => Need to reload"), std::string::npos);
}

TEST_F(ClipTest, timecodeFramesOnlyOnExactSuccess) {
    start();
    std::shared_ptr<qvBRAW_Clip> clip = addedClip("tc.braw", "frame_rate = 25\nstart_timecode = 10:00:00:00\n");
    ASSERT_TRUE(clip);
    bool dropFrame = false;
    // A 10:00:00:00 start at 25 fps is 10 × 3600 × 25 = 900000 frames.
    EXPECT_EQ(clip->getTimecodeFrames(dropFrame), 900000);
    EXPECT_FALSE(dropFrame);
    releaseClip(clip);

    // S_FALSE is a success code, yet getTimecodeFrames accepts only S_OK, so the result is -1 and
    // the drop-frame line is never applied.
    clip = addedClip("sf.braw", "drop_frame = 1\nfail.ClipEx.QueryTimecodeInfo = S_FALSE\n");
    ASSERT_TRUE(clip);
    dropFrame = false;
    EXPECT_EQ(clip->getTimecodeFrames(dropFrame), -1);
    EXPECT_FALSE(dropFrame);
    EXPECT_NE(env->log().find("Error when getting Timecode Info from BM : "), std::string::npos);
}

TEST_F(ClipTest, registryIdentifiersAndLookups) {
    start();
    std::uint64_t first = 99;
    std::uint64_t second = 99;
    const std::string path = writeClip("r.braw");
    ASSERT_EQ(manager->AddClipIfNew(path, first), 0);
    // The path differs from r.braw only in case, and the test expects no such file here, so the
    // add fails with 1.
    ASSERT_EQ(manager->AddClipIfNew(env->folder() + "R.braw", second), 1);  // no such file
    EXPECT_EQ(second, 1u);
    // The failed add did not take id 1: the next clip that succeeds gets it.
    ASSERT_EQ(manager->AddClipIfNew(writeClip("s.braw"), second), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);

    std::shared_ptr<qvBRAW_Clip> clip;
    EXPECT_FALSE(manager->GetClip(clip, 2));
    // Looking up a released clip still returns it, logging a warning rather than failing.
    manager->GetClip(clip, first);
    releaseClip(clip);
    EXPECT_TRUE(manager->GetClip(clip, first));
    EXPECT_NE(env->log().find("Getting Clip Closed ! Could involve errors"), std::string::npos);

    std::uint64_t again = 99;
    // Adding an already registered path gives back its existing id, and afterwards the clip is
    // open again.
    EXPECT_EQ(manager->AddClipIfNew(path, again), 0);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(clip->m_isOpen);
    clip.reset();

    manager->Release();
    EXPECT_TRUE(manager->m_clips.empty());
    EXPECT_FALSE(manager->GetClip(clip, 0));
    // After Release the SDK objects are all released, which the kClean stats check confirms.
    EXPECT_EQ(env->stats(), BrawStandInEnv::kClean);
    manager.reset();
}

TEST_F(ClipTest, openClipsAreCounted) {
    start();
    std::uint64_t id = 0;
    ASSERT_EQ(manager->AddClipIfNew(writeClip("c1.braw"), id), 0);
    std::shared_ptr<qvBRAW_Clip> clip;
    manager->GetClip(clip, id);
    releaseClip(clip);
    ASSERT_EQ(manager->AddClipIfNew(writeClip("c2.braw"), id), 0);
    // The released first clip no longer counts, so both additions log a count of 1.
    EXPECT_EQ(countOf(env->log(), "Number of clips in memory : 1"), 2u);
}

TEST_F(ClipTest, managerInItsErrorStateAddsNothing) {
    env = std::make_unique<BrawStandInEnv>();
    // A default-constructed manager never started; AddClipIfNew fails before any clip is opened
    // and leaves the id untouched.
    qvBRAW_Manager broken;
    std::uint64_t id = 42;
    EXPECT_EQ(broken.AddClipIfNew(env->folder() + "x.braw", id), 1);
    EXPECT_EQ(id, 42u);
    const std::string log = env->log();
    EXPECT_NE(log.find("Calling AddClip"), std::string::npos);
    EXPECT_EQ(log.find("Opening new clip"), std::string::npos);
    broken.Release();
}

TEST_F(ClipTest, geometryFailureLeavesTheTableUnchanged) {
    // x1 makes only the first geometry creation fail, so the retry of the same path succeeds.
    start("fail.Factory.CreateClipGeometry = E_FAIL x1");
    std::uint64_t id = 99;
    EXPECT_EQ(manager->AddClipIfNew(writeClip("g.braw"), id), E_FAIL);
    // The failed add still writes id 0, and the retry gets that same id.
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(manager->m_clips.empty());
    EXPECT_EQ(manager->AddClipIfNew(writeClip("g.braw"), id), 0);
    EXPECT_EQ(id, 0u);
}

// Each step of the opening that can fail, with the text the registry gets; a failed opening
// keeps no SDK interface.
TEST_F(ClipTest, everyFailingOpeningStepGivesItsText) {
    // Each row pairs the failure lines for one clip file with the exact message the opening must
    // return.
    struct Row {
        const char* lines;
        const char* failure;
    };
    const Row rows[] = {
        {"fail.Clip.GetFrameRate = E_FAIL\n", "Failed to get FrameRate from BM - Unspecified error"},
        {"frame_rate = 0\n", "FrameRate has a weird value : 0.000000"},
        {"fail.Clip.GetFrameCount = E_FAIL\n", "Failed to get FrameCount from BM - Unspecified error"},
        {"fail.Clip.QueryInterface@ClipResolutions = E_FAIL\n", "Impossible to query Resolutions ! Unspecified error"},
        {"fail.ClipResolutions.GetResolutionCount = E_FAIL\n", "Impossible to get ResolutionCount ! Unspecified error"},
        {"fail.ClipResolutions.GetResolution@1 = E_FAIL\n",
         "Impossible to get Resolution from index 1 - Unspecified error"},
        {"fail.ClipResolutions.GetClosestScaleForResolution = E_FAIL\n",
         "Impossible to get ClosestScale from Resolution ! Unspecified error"},
        {"fail.ClipResolutions.GetClosestResolutionForScale@half = E_FAIL\n",
         "Impossible to get Closest Resolution For Scale ! Unspecified error"},
        {"resolutions = 100x50:full 60x30:full\n",
         "Scale from Resolution does not return the same Resolution ! SecurityRes : 100x50"},
        {"fail.Clip.QueryInterface@ClipEx = E_FAIL\n", "Failed to get Raw Clip Ex from BM - Unspecified error"},
    };
    start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        qvBRAW_Clip clip(0, qvUtf8String(writeClip("f.braw", row.lines)));
        const QvResult result = clip.openAndInit(manager->m_codec, nullptr);
        EXPECT_EQ(std::string(result.messageText()), row.failure);
        // Every row fails after the file opened, so the flag stays set while both interfaces are
        // null.
        EXPECT_TRUE(clip.m_isOpen);
        EXPECT_EQ(clip.m_bmClip, nullptr);
        EXPECT_EQ(clip.m_bmClipEx, nullptr);
    }
    // The OPEN_LOG macro tags these lines with openAndInit as the function name.
    EXPECT_NE(env->log().find("| openAndInit|Initializing Clip : 0"), std::string::npos);
}

// What the opening logs and carries on without: a missing size taken from the full scale, a
// recorded size that differs, the facts of an immersive clip.
TEST_F(ClipTest, openingFallsBackOnTheFullScaleAndReadsImmersiveFacts) {
    start();
    // Width fails, so the full-scale 6144x3456 must supply the size. The half-scale entry's
    // recorded size differs, and the immersive clip has one failing lens-distance read.
    qvBRAW_Clip clip(0, qvUtf8String(writeClip("i.braw",
                                               "fail.Clip.GetWidth = E_FAIL\nresolutions = 6144x3456:full "
                                               "3072x1728:half\nrecorded_resolutions = 6144x3456:full "
                                               "3000x1700:half\nimmersive = 1\nfov_millideg = 179999\n"
                                               "fail.ClipImmersiveVideo.GetDistanceBetweenLenses = E_FAIL\n")));
    ASSERT_FALSE(clip.openAndInit(manager->m_codec, nullptr).error);
    EXPECT_EQ(clip.m_width, 6144u);
    EXPECT_EQ(clip.m_height, 3456u);
    ASSERT_EQ(clip.m_resolutions.size(), 2u);
    EXPECT_EQ(clip.m_resolutions[1].scale, brawFourCC("half"));
    EXPECT_TRUE(clip.m_isImmersive);
    // 179999 thousandths of a degree truncate to 179 whole degrees.
    EXPECT_EQ(clip.m_horizontalFieldOfView, 179);
    const std::string log = env->log();
    for (const char* line :
         {"| openAndInit|Impossible to get Width !Unspecified error\n", "| openAndInit|Resolutions found : 2\n",
          "| openAndInit|    - 6144x3456\n", "| openAndInit|      - recordedRes is different ! 3072x1728\n",
          "| openAndInit|Getting Width or Height failed, so we get them using Resolution with Scale Full !\n",
          "| openAndInit|Clip is Immersive Video\n", "| openAndInit|GetDistanceBetweenLenses failed\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The field-of-view read succeeded, so its failure line must be absent.
    EXPECT_EQ(log.find("GetHorizontalFieldOfView failed"), std::string::npos);
}

TEST_F(ClipTest, emptyPathIsNoName) {
    start();
    qvBRAW_Clip clip(0, qvUtf8String());
    EXPECT_EQ(clip.m_filePathBSTR, nullptr);
    IBlackmagicRawClipGeometry* geometry = nullptr;
    // Passing a geometry sends the opening through OpenClipWithGeometry with a null name.
    ASSERT_EQ(manager->createGeometryForClip(&geometry), 0);
    const QvResult result = clip.openAndInit(manager->m_codec, geometry);
    EXPECT_EQ(std::string(result.messageText()), "Impossible to open Clip with Library ! Invalid pointer");
    // openFile fails before the flag is set, so this clip is not marked open.
    EXPECT_FALSE(clip.m_isOpen);
}

}  // namespace
