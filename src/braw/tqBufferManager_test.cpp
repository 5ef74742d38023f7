/*
 * Tests the read job of tqBufferManager in the Manager test environment. Clips are made from text
 * settings, and some settings make SDK calls fail. The environment's stats report live resources,
 * and its log holds the buffer manager's lines. Tests check when the bitstream buffer grows, which
 * failures count as corrupted frames, and that a failed resource creation leaves the manager
 * usable.
 */
#include "braw/tqBufferManager.h"

#include <gtest/gtest.h>

#include "braw/Clip.h"
#include "braw/Manager.h"
#include "braw/braw_testkit.h"

namespace {

class BufferManagerTest : public BrawManagerTest {
protected:
    // Every clip starts with an 8 by 4 frame, and the given lines are added after it; the shared
    // pointer is whatever GetClip put in found for the new clip's ID.
    std::shared_ptr<qvBRAW_Clip> clip(const std::string& name, const std::string& lines) {
        const std::uint64_t id = addClipFile(name, "width = 8\nheight = 4\n" + lines);
        std::shared_ptr<qvBRAW_Clip> found;
        manager->GetClip(found, id);
        return found;
    }
    // Wraps the raw pointer from newBufferManager so the manager, and every resource it still
    // holds, is destroyed when the test lets go of it.
    std::unique_ptr<tqBufferManager> buffers() { return std::unique_ptr<tqBufferManager>(newBufferManager()); }
    // Makes a read job into the buffer manager and drops it unsubmitted.
    QvResult read(tqBufferManager& into, qvBRAW_Clip& from, bool& corrupted) {
        IBlackmagicRawJob* job = nullptr;
        // Always frame 0; the job is released straight away because only the buffers and the
        // result are under test.
        QvResult result = into.createReadJob(from.m_bmClipEx, 0, &job, corrupted);
        if (job) job->Release();
        return result;
    }
};

// Reads with bitstream sizes 100, 100 and 101 show that an equal size keeps the same buffer and a
// larger one grows it to exactly 101.
TEST_F(BufferManagerTest, buffersGrowOnlyForALargerSizeAndToExactlyThatSize) {
    start();
    const auto small = clip("small.braw", "bitstream_bytes = 100\n");
    const auto same = clip("same.braw", "bitstream_bytes = 100\n");
    const auto larger = clip("larger.braw", "bitstream_bytes = 101\n");
    auto manager = buffers();
    // Starts true so the test shows the read clears the flag.
    bool corrupted = true;
    ASSERT_FALSE(read(*manager, *small, corrupted).error);
    EXPECT_FALSE(corrupted);
    void* const first = manager->m_bitStream;
    EXPECT_EQ(manager->m_bitStreamCapacity, 100u);
    ASSERT_FALSE(read(*manager, *same, corrupted).error);
    EXPECT_EQ(manager->m_bitStream, first);
    // One live resource after two reads means the same-size read created nothing.
    EXPECT_NE(env->stats().find("\"liveResources\": 1,"), std::string::npos);
    ASSERT_FALSE(read(*manager, *larger, corrupted).error);
    EXPECT_EQ(manager->m_bitStreamCapacity, 101u);
    // Still one live resource after growing, so the 100-byte buffer was released when the 101-byte
    // one was created.
    EXPECT_NE(env->stats().find("\"liveResources\": 1,"), std::string::npos);

    const std::string log = env->log();
    EXPECT_NE(log.find("| createReadJob|[Q0C0#0I0]  - bitStreamSizeBytes : 100\n"), std::string::npos);
    // The first buffer has no previous size; the next one names it.
    EXPECT_NE(log.find("| createReadJob|[Q0C0#0I0]  - New m_bitStream Buff\n"), std::string::npos);
    EXPECT_NE(log.find("| createReadJob|[Q0C0#0I0]  - New m_bitStream Buff - Previous Size: 100\n"), std::string::npos);
    // Exactly two lines: one for the first buffer and one for the growth, none for the same-size
    // read.
    EXPECT_EQ(countOf(log, "New m_bitStream Buff"), 2u);

    // Destroying the manager releases the bitstream buffer, which brings the live count to 0.
    manager.reset();
    EXPECT_NE(env->stats().find("\"liveResources\": 0,"), std::string::npos);
    releaseClip(small);
}

// Each code returned by GetBitStreamSizeBytes gives an error, sets corrupted, and leaves the
// bitstream buffer unmade.
TEST_F(BufferManagerTest, unreadableFrameSizeIsACorruptedFrame) {
    struct Row {
        const char* code;
        const char* text;
    };
    // The rows show that some codes add a system text after " - " and others give only the base
    // message.
    const Row rows[] = {{"0x80004005", "Frame seems to be corrupted"},
                        {"0x80000008", "Frame seems to be corrupted"},
                        {"0x80070057", "Frame seems to be corrupted - The parameter is incorrect."},
                        {"0x80000001", "Frame seems to be corrupted - Not implemented"}};
    start();
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // A new file name per row keeps each failing clip separate.
        const auto failing = clip("c" + std::to_string(n++) + ".braw",
                                  std::string("fail.ClipEx.GetBitStreamSizeBytes = ") + row.code + "\n");
        auto manager = buffers();
        // Starts false so the test shows the failure sets the flag.
        bool corrupted = false;
        const QvResult result = read(*manager, *failing, corrupted);
        EXPECT_TRUE(result.error);
        EXPECT_TRUE(corrupted);
        EXPECT_EQ(std::string(result.messageText()), row.text);
        EXPECT_EQ(manager->m_bitStream, nullptr);
    }
}

// A clip with no immersive-video settings fails the query before any job or buffer is made, and
// this is not reported as corruption.
TEST_F(BufferManagerTest, clipWithoutImmersiveVideoIsNoCorruptedFrame) {
    start();
    const auto plain = clip("plain.braw", "");
    auto manager = buffers();
    IBlackmagicRawJob* job = nullptr;
    // Starts true so the test shows the call clears it.
    bool corrupted = true;
    const QvResult result = manager->createReadJobImmersiveVideo(plain->m_bmClip, 0, 1, &job, corrupted);
    EXPECT_EQ(std::string(result.messageText()), "Impossible to Query ImmersiveVideoClip from Clip");
    EXPECT_FALSE(corrupted);
    EXPECT_EQ(job, nullptr);
}

// Resource creation fails once ("x1"): the first read fails and the second one succeeds with the
// same manager.
TEST_F(BufferManagerTest, failedCreationLeavesTheBufferEmpty) {
    start("fail.ResourceManager.CreateResource = E_OUTOFMEMORY x1\n");
    const auto frames = clip("a.braw", "bitstream_bytes = 64\n");
    {
        auto manager = buffers();
        bool corrupted = false;
        const QvResult failed = read(*manager, *frames, corrupted);
        EXPECT_EQ(std::string(failed.messageText()),
                  "Impossible to Create BitStream Resource - Not enough memory resources are available to complete "
                  "this operation.");
        // An out-of-memory creation failure is a plain error, not a corrupted frame.
        EXPECT_FALSE(corrupted);
        EXPECT_EQ(manager->m_bitStream, nullptr);
        // A capacity still at 0 makes the next read try to grow the buffer again, which is why the
        // second read works.
        EXPECT_EQ(manager->m_bitStreamCapacity, 0u);
        ASSERT_FALSE(read(*manager, *frames, corrupted).error);
    }
    // A buffer manager that never held a buffer gives nothing back and logs nothing.
    { auto unused = buffers(); }
    // The count covers the whole log: releasing the first manager's bitstream buffer gave no
    // release failure, and no manager released a processed buffer.
    EXPECT_EQ(countOf(env->log(), "Impossible to release Resource"), 0u);
    EXPECT_EQ(countOf(env->log(), "Releasing Processed Buffer"), 0u);
}

}  // namespace
