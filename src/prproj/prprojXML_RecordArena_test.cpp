#include "prproj/prprojXML_RecordArena.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "prproj/prprojXML_ProjectInfosXML.h"

namespace {

// Enough clips to fill several blocks of the arena.
void fillClips(ProjectInfosXML& model, int count) {
    for (int i = 0; i < count; ++i) {
        auto clip = getOrCreateClip(model.clipsInfos, qvUtf8String(std::to_string(i)));
        clip->Gain = "gain of clip number " + std::to_string(i);  // longer than the inline capacity
    }
}

TEST(RecordArena, aDroppedModelGivesItsBlocksBackOnceTheLastReferenceGoes) {
    // The creating thread holds the block it fills: run in a thread of its own so that its
    // exit releases that hold too.
    const size_t before = recordArena::blocksInUse();
    std::weak_ptr<ClipXMLInfos> kept;
    std::thread([&] {
        auto model = std::make_shared<ProjectInfosXML>();
        fillClips(*model, 20000);
        EXPECT_GT(recordArena::blocksInUse(), before + 2);
        kept = findXMLInfos<ClipXMLInfos>(model->clipsInfos, qvUtf8String("123"));
        ASSERT_EQ(kept.lock()->Gain, "gain of clip number 123");
    }).join();
    // A reference that outlives the model keeps only its own block.
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(recordArena::blocksInUse(), before + 1);
    kept.reset();
    EXPECT_EQ(recordArena::blocksInUse(), before);
}

TEST(RecordArena, recordsMadeOnOneThreadAreReleasedOnAnother) {
    const size_t before = recordArena::blocksInUse();
    auto model = std::make_shared<ProjectInfosXML>();
    std::thread([&] { fillClips(*model, 5000); }).join();
    EXPECT_GT(recordArena::blocksInUse(), before);
    std::thread([&] { model.reset(); }).join();
    EXPECT_EQ(recordArena::blocksInUse(), before);
}

// Records made on a thread of its own, and the spare blocks asked for meanwhile.
size_t sparesAskedForWhileFilling(int clips) {
    size_t asked = 0;
    std::thread([&] {
        auto model = std::make_shared<ProjectInfosXML>();
        const size_t before = recordArena::sparesAskedFor();
        fillClips(*model, clips);
        asked = recordArena::sparesAskedFor() - before;
    }).join();
    return asked;
}

// A small project fills part of one block: no spare is made for it. Once half the first block
// is used, a spare is asked for; from then on one for each block started.
TEST(RecordArena, aSpareBlockIsAskedForOnlyOnceTheFirstIsHalfUsed) {
    const size_t few = sparesAskedForWhileFilling(100);
    const size_t many = sparesAskedForWhileFilling(20000);
    EXPECT_EQ(few, 0u);
    EXPECT_GE(many, 2u);  // 20000 clips fill several blocks
    EXPECT_EQ(sparesAskedForWhileFilling(20000), many);
}

TEST(RecordArena, refusesWhatDoesNotFitARecord) {
    EXPECT_THROW(recordArena::allocate(recordArena::kMaxRecordBytes + 1), std::bad_alloc);
    EXPECT_THROW(RecordAllocator<ClipXMLInfos>().allocate(2), std::bad_alloc);
}

}  // namespace
