#include "analysis/prprojXML_ProjectInfos.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

TEST(ProjectInfosRecords, GetOrCreateReturnsTheSameRecordAndLeavesKeyFieldsToTheCaller) {
    ProjectInfos infos;
    auto first = infos.getOrCreateSequenceInfos("seq");
    auto second = infos.getOrCreateSequenceInfos("seq");
    EXPECT_EQ(first, second);
    EXPECT_EQ(infos.idToSequenceInfos.size(), 1u);
    EXPECT_TRUE(first->ID.empty());

    EXPECT_EQ(infos.getOrCreateMediaInfos("m"), infos.getOrCreateMediaInfos("m"));
    EXPECT_EQ(infos.getOrCreateProjectItemInfos("p"), infos.getOrCreateProjectItemInfos("p"));
    EXPECT_EQ(infos.getOrCreateBinInfos("b"), infos.getOrCreateBinInfos("b"));
    EXPECT_EQ(infos.getOrCreateTransitionInfos("t"), infos.getOrCreateTransitionInfos("t"));
    EXPECT_TRUE(infos.getOrCreateMediaInfos("m")->mediaPath.empty());
}

// Views handed out earlier keep their bytes while later texts fill blocks, start new ones and take
// blocks of their own; NUL bytes are kept like any other.
TEST(ProjectInfosRecords, KeptTextsStayWhileMoreAreKept) {
    TextStore store;
    EXPECT_TRUE(store.keep("").empty());
    std::vector<std::string> texts;
    for (size_t size : {1, 36, 4000, 16384, 16385, 70000, 5, 65536, 24})
        for (int copy = 0; copy < 20; ++copy)
            texts.push_back(std::string(size, static_cast<char>('a' + copy)) + std::to_string(size));
    texts.push_back(std::string("nul\0inside", 10));
    std::vector<std::string_view> kept;
    for (const std::string& text : texts)
        kept.push_back(store.keep(text));
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(kept[i], texts[i]) << i;
        EXPECT_NE(kept[i].data(), texts[i].data()) << i;
    }
}

TEST(ProjectInfosRecords, KeysAreCaseSensitiveAndOrderedByBytes) {
    ProjectInfos infos;
    auto lower = infos.getOrCreateProjectItemInfos("a");
    auto upper = infos.getOrCreateProjectItemInfos("A");
    infos.getOrCreateProjectItemInfos("\xC3\xA9");  // above every ASCII byte
    infos.getOrCreateProjectItemInfos("ab");
    EXPECT_NE(lower, upper);
    std::vector<std::string> keys;
    for (const auto& [key, record] : infos.idToProjectItemInfos)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "ab", "\xC3\xA9"}));
}

TEST(ProjectInfosRecords, DefaultsThatDifferFromZero) {
    ProjectInfos infos;
    EXPECT_TRUE(infos.multicamOnlyUsedAngle);
    EXPECT_TRUE(infos.getNestedSequencesInfos);
    EXPECT_TRUE(infos.discardMutedTracks);
    EXPECT_TRUE(infos.discardDisabledTimelineClips);
    EXPECT_TRUE(infos.fillPrProIDs);
    EXPECT_FALSE(infos.qvWarpAllInfos);

    SequenceInfos sequence;
    EXPECT_EQ(sequence.fieldType, 3);
    EXPECT_EQ(sequence.pixelAspectRatio[0], 0);
    EXPECT_EQ(sequence.pixelAspectRatio[1], 1);

    TrackItemInfos item;
    EXPECT_TRUE(item.isTimeRemap);
    EXPECT_TRUE(item.isSpeedReversed);
    EXPECT_EQ(item.scaleHeight.value, 100.0);
    EXPECT_EQ(item.scaleWidth.value, 100.0);
    EXPECT_EQ(item.opacity.value, 100.0);
    EXPECT_EQ(item.position.value.x, 0.5);
    EXPECT_EQ(item.position.value.y, 0.5);
    EXPECT_EQ(item.anchorPoint.value.x, 0.5);
    EXPECT_EQ(item.anchorPoint.value.y, 0.5);
    EXPECT_TRUE(item.uniformScale.value);
    EXPECT_EQ(item.rotation.value, 0.0);
    EXPECT_EQ(item.frameHoldType, -1);
    EXPECT_EQ(item.frameHoldStart, -1);
    EXPECT_EQ(item.multicamSelectedTrackIndex, -1);

    EXPECT_EQ(AudioChannelGroup().type, -1);
    auto entry = makeBinRelativeInfos();
    EXPECT_EQ(entry->index, -1);
    EXPECT_FALSE(entry->isBin);
    EXPECT_TRUE(entry->ownerBin.expired());
}

TEST(ProjectInfosRecords, AddIfAbsentOnTexts) {
    TextList list;
    EXPECT_TRUE(addIfAbsent(list, ""));
    EXPECT_FALSE(addIfAbsent(list, ""));
    EXPECT_TRUE(addIfAbsent(list, "comp"));
    EXPECT_FALSE(addIfAbsent(list, "comp"));
    EXPECT_TRUE(addIfAbsent(list, "Comp"));
    EXPECT_EQ(list.items(), (std::vector<qvUtf8String>{"", "comp", "Comp"}));
}

TEST(ProjectInfosRecords, AddIfAbsentOnReferences) {
    RefList<ProjectItemInfos> list;
    auto a = std::make_shared<ProjectItemInfos>();
    auto b = std::make_shared<ProjectItemInfos>();
    EXPECT_TRUE(addIfAbsent(list, a));
    EXPECT_FALSE(addIfAbsent(list, a));
    EXPECT_TRUE(addIfAbsent(list, std::weak_ptr<ProjectItemInfos>(b)));
    EXPECT_EQ(list.size(), 2u);
    // The list holds references only: ownership is unchanged.
    EXPECT_EQ(a.use_count(), 1);

    // Empty references count as the same as references whose targets are gone.
    EXPECT_TRUE(addIfAbsent(list, std::weak_ptr<ProjectItemInfos>()));
    EXPECT_FALSE(addIfAbsent(list, std::weak_ptr<ProjectItemInfos>()));

    RefList<ProjectItemInfos> gone;
    {
        auto temporary = std::make_shared<ProjectItemInfos>();
        gone.push_back(temporary);
    }
    EXPECT_FALSE(addIfAbsent(gone, std::weak_ptr<ProjectItemInfos>()));
    EXPECT_TRUE(addIfAbsent(gone, a));
    EXPECT_EQ(gone.size(), 2u);

    // Plain appends keep duplicates, and the lookup still knows the target.
    RefList<ProjectItemInfos> plain;
    plain.push_back(a);
    plain.push_back(a);
    EXPECT_EQ(plain.size(), 2u);
    EXPECT_FALSE(addIfAbsent(plain, a));
}

// Short lists are searched in place and long ones through their index of targets: the answers
// must not change as a list grows past the bound and as its index grows, with duplicates and gone
// targets among the entries.
TEST(ProjectInfosRecords, AddIfAbsentOnReferencesAcrossTheSearchBound) {
    constexpr size_t kBound = RefList<ProjectItemInfos>::kSearchedInPlace;
    for (size_t count : {kBound - 1, kBound, kBound + 1, 3 * kBound, 40 * kBound}) {
        std::vector<std::shared_ptr<ProjectItemInfos>> records;
        RefList<ProjectItemInfos> list;
        auto gone = std::make_shared<ProjectItemInfos>();
        list.push_back(gone);
        gone.reset();
        for (size_t i = 0; i < count; ++i) {
            records.push_back(std::make_shared<ProjectItemInfos>());
            EXPECT_TRUE(addIfAbsent(list, records.back())) << count << " " << i;
            if (i % 5 == 0) list.push_back(records.front());  // a plain duplicate append
        }
        for (const auto& record : records)
            EXPECT_FALSE(addIfAbsent(list, record)) << count;
        EXPECT_FALSE(addIfAbsent(list, std::weak_ptr<ProjectItemInfos>())) << count;
        auto stranger = std::make_shared<ProjectItemInfos>();
        EXPECT_TRUE(addIfAbsent(list, stranger)) << count;
        EXPECT_FALSE(addIfAbsent(list, stranger)) << count;
        // An object that shares its owner with a held record counts as that record.
        std::shared_ptr<ProjectItemInfos> alias(records.back(), records.front().get());
        EXPECT_FALSE(addIfAbsent(list, alias)) << count;
        EXPECT_EQ(list.size(), 1 + count + (count + 4) / 5 + 1) << count;

        // A copy answers as the list does, and grows apart from it.
        RefList<ProjectItemInfos> copy = list;
        for (const auto& record : records)
            EXPECT_FALSE(addIfAbsent(copy, record)) << count;
        auto onlyInCopy = std::make_shared<ProjectItemInfos>();
        EXPECT_TRUE(addIfAbsent(copy, onlyInCopy)) << count;
        EXPECT_FALSE(addIfAbsent(copy, onlyInCopy)) << count;
        EXPECT_TRUE(addIfAbsent(list, onlyInCopy)) << count;
    }
}

// Texts too are searched in place up to the bound and through an index past it: equal bytes
// are the same text on both sides of the bound, in a copy as in the list.
TEST(ProjectInfosRecords, AddIfAbsentOnTextsAcrossTheSearchBound) {
    constexpr size_t kBound = TextList::kSearchedInPlace;
    for (size_t count : {kBound - 1, kBound, kBound + 1, 3 * kBound}) {
        TextList list;
        EXPECT_TRUE(addIfAbsent(list, ""));
        std::vector<qvUtf8String> texts;
        for (size_t i = 0; i < count; ++i) {
            texts.push_back("comp " + std::to_string(i));
            EXPECT_TRUE(addIfAbsent(list, texts.back())) << count << " " << i;
            if (i % 5 == 0) list.push_back(texts.front());  // a plain duplicate append
        }
        for (const auto& text : texts)
            EXPECT_FALSE(addIfAbsent(list, text)) << count;
        EXPECT_FALSE(addIfAbsent(list, "")) << count;
        EXPECT_TRUE(addIfAbsent(list, "Comp 0")) << count;
        EXPECT_EQ(list.size(), 1 + count + (count + 4) / 5 + 1) << count;
        EXPECT_EQ(list[1], "comp 0") << count;

        TextList copy = list;
        EXPECT_EQ(copy.items(), list.items()) << count;
        for (const auto& text : texts)
            EXPECT_FALSE(addIfAbsent(copy, text)) << count;
        EXPECT_TRUE(addIfAbsent(copy, "only in the copy")) << count;
        EXPECT_FALSE(addIfAbsent(copy, "only in the copy")) << count;
        EXPECT_TRUE(addIfAbsent(list, "only in the copy")) << count;
    }
}

// A track's entries by index must read as a std::map<int, V> does, whatever order the indices
// come in: in index order, one entry per index, the last value given to an index kept.
TEST(ProjectInfosRecords, IndexedEntriesReadAsAnOrderedMap) {
    const std::vector<std::vector<int>> orders = {
        {}, {0, 1, 2, 3}, {3, 2, 1, 0}, {5, 1, 9, 1, 5, -2, 7}, {0, 0, 0}, {10, 20, 15, 20, 10, 25, 12}};
    for (const auto& order : orders) {
        IndexedEntries<int> entries;
        std::map<int, int> expected;
        int value = 0;
        for (int index : order) {
            entries[index] = ++value;
            expected[index] = value;
        }
        using Pairs = std::vector<std::pair<int, int>>;
        EXPECT_EQ(Pairs(entries.begin(), entries.end()), Pairs(expected.begin(), expected.end())) << order.size();
        EXPECT_EQ(entries.size(), expected.size());
        for (const auto& [index, held] : expected)
            EXPECT_EQ(entries.at(index), held);
        EXPECT_THROW((void)entries.at(1000), std::out_of_range);
        // Reading a missing index through [] adds its default, as a map does.
        EXPECT_EQ(entries[-100], 0);
        EXPECT_EQ(entries.begin()->first, -100);
    }
}
