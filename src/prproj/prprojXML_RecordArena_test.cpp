#include "prproj/prprojXML_RecordArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "prproj/prprojXML_ProjectInfosXML.h"

namespace {

// `count` clips numbered from `first`; some thousands fill a block of the arena.
void fillClips(ProjectInfosXML& model, int count, int first = 0) {
    for (int i = first; i < first + count; ++i) {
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

// A small project fills a part of one block: no spare is made for it, however much of the block
// it fills. Once a second block is started, each block started asks for a spare.
TEST(RecordArena, aSpareBlockIsAskedForOnlyFromTheSecondBlockOn) {
    size_t sparesWithOneBlock = 0;
    size_t sparesWithTwoBlocks = 0;
    size_t sparesWithManyBlocks = 0;
    std::thread([&] {
        auto model = std::make_shared<ProjectInfosXML>();
        const size_t blocks = recordArena::blocksInUse();
        const size_t spares = recordArena::sparesAskedFor();
        int clip = 0;
        // One clip at a time, until the second block is mapped: the first one is full by then.
        while (recordArena::blocksInUse() < blocks + 2) {
            sparesWithOneBlock = recordArena::sparesAskedFor() - spares;
            fillClips(*model, 1, clip++);
        }
        sparesWithTwoBlocks = recordArena::sparesAskedFor() - spares;
        fillClips(*model, 4 * clip, clip);
        sparesWithManyBlocks = recordArena::sparesAskedFor() - spares;
    }).join();
    EXPECT_EQ(sparesWithOneBlock, 0u);
    EXPECT_EQ(sparesWithTwoBlocks, 1u);
    EXPECT_GE(sparesWithManyBlocks, 4u);
}

// Once asked to, a thread's first block is taken at once, and the pages of each block mapped when
// needed (the first two) are asked to be committed ahead of the records: always at least half of
// kCommittedAheadBytes past the last one, never more than kCommittedAheadBytes, up to the end of
// the block. The blocks after them come as spares, committed already: nothing is asked for them.
TEST(RecordArena, pagesAreAskedAheadOfTheRecordsInBlocksMappedWhenNeeded) {
    constexpr std::size_t kBlock = std::size_t(2) << 20;
    constexpr std::size_t kAhead = recordArena::kCommittedAheadBytes;
    for (const std::size_t recordBytes : {std::size_t(16), std::size_t(1008), recordArena::kMaxRecordBytes}) {
        SCOPED_TRACE(::testing::Message() << "records of " << recordBytes << " bytes");
        std::thread([&] {
            const size_t blocks = recordArena::blocksInUse();
            recordArena::commitAheadOfRecords();
            recordArena::commitAheadOfRecords();  // once is enough
            EXPECT_EQ(recordArena::blocksInUse(), blocks + 1);
            EXPECT_EQ(recordArena::bytesAskedAhead(), kAhead);
            std::vector<char*> records;
            // Fills the block of the next record; true when the records went on into another.
            std::uintptr_t block = 0;
            const auto fillBlock = [&](std::size_t askedBefore) {
                for (;;) {
                    auto* record = static_cast<char*>(recordArena::allocate(recordBytes));
                    records.push_back(record);
                    const auto address = reinterpret_cast<std::uintptr_t>(record);
                    if (block == 0) block = address & ~(kBlock - 1);
                    if ((address & ~(kBlock - 1)) != block) {
                        block = address & ~(kBlock - 1);
                        return;
                    }
                    const std::size_t filled = address + recordBytes - block;
                    const std::size_t asked = recordArena::bytesAskedAhead() - askedBefore;
                    ASSERT_LE(asked, filled + kAhead);
                    ASSERT_TRUE(asked == kBlock || asked >= filled + kAhead / 2) << filled << " " << asked;
                }
            };
            fillBlock(0);
            EXPECT_EQ(recordArena::bytesAskedAhead(), kBlock + kAhead);
            fillBlock(kBlock);
            EXPECT_EQ(recordArena::bytesAskedAhead(), 2 * kBlock);
            for (int i = 0; i < 1000; ++i)
                records.push_back(static_cast<char*>(recordArena::allocate(recordBytes)));
            // Asked again on a thread filling spares: nothing.
            recordArena::commitAheadOfRecords();
            EXPECT_EQ(recordArena::bytesAskedAhead(), 2 * kBlock);
            EXPECT_GE(recordArena::sparesAskedFor(), 1u);
            for (char* record : records)
                recordArena::release(record, recordBytes);
        }).join();
    }
}

// Stopped, committing ahead asks for nothing more, and giving back the pages no record reached
// leaves every record as it was, also the last one, whose page the stop shares.
TEST(RecordArena, stoppingToCommitAheadKeepsTheRecordsMadeSoFar) {
    std::thread([] {
        recordArena::commitAheadOfRecords();
        std::vector<unsigned char*> records;
        for (int i = 0; i < 300; ++i) {  // about 90 KiB: past the first step asked for
            auto* record = static_cast<unsigned char*>(recordArena::allocate(304));
            for (int at = 0; at < 304; ++at)
                record[at] = static_cast<unsigned char>(i + at);
            records.push_back(record);
        }
        const std::size_t asked = recordArena::bytesAskedAhead();
        recordArena::stopCommittingAhead();
        recordArena::stopCommittingAhead();  // once is enough
        for (int i = 0; i < 300; ++i)
            for (int at = 0; at < 304; ++at)
                ASSERT_EQ(records[i][at], static_cast<unsigned char>(i + at)) << "record " << i << " byte " << at;
        // Records made afterwards, well past what was asked for before the stop, take fresh memory.
        for (int i = 0; i < 2000; ++i) {
            auto* record = static_cast<unsigned char*>(recordArena::allocate(304));
            record[0] = 1;
            records.push_back(record);
        }
        EXPECT_EQ(recordArena::bytesAskedAhead(), asked);
        for (unsigned char* record : records)
            recordArena::release(record, 304);
    }).join();
}

TEST(RecordArena, refusesWhatDoesNotFitARecord) {
    EXPECT_THROW(recordArena::allocate(recordArena::kMaxRecordBytes + 1), std::bad_alloc);
    EXPECT_THROW(RecordAllocator<ClipXMLInfos>().allocate(2), std::bad_alloc);
}

}  // namespace
