/*
 * Tests the media timebase and bin path phases of ProjectInfos by building records by hand,
 * running one phase and checking the fields it fills. Timebase cases are a table of tick counts
 * with expected rates and durations. Bin cases use a fixture that links bins and items through
 * bin-relative entries the way the phase reads them, then check filtered, joined paths, per-item
 * reports of parentless bins and the depth guard on deep or looping trees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/prprojXML_ProjectInfos.h"
#include "core/HostId.h"
#include "core/qvLogging_testkit.h"

namespace {

// Each row gives the ticks fed in and the expected frame rate, sample rate and duration; a zero
// tick count means that timebase is absent, so the phase must not divide by it.
TEST(MediaTimebases, FrameAndSampleRatesAndDurations) {
    struct Case {
        int64_t videoTicks;
        int64_t audioTicks;
        int64_t durationTicks;
        double fps;
        int64_t sampleRate;
        int64_t duration;
    } cases[] = {
        // 23.976 fps, 24 frames long.
        {kTicksPerSecond * 1001 / 24000, 0, kTicksPerSecond * 1001 / 24000 * 24, 24000.0 / 1001.0, 0, 24},
        // audio only, one second at 48 kHz.
        {0, kTicksPerSecond / 48000, kTicksPerSecond, 0.0, 48000, 48000},
        // both: frames win.
        {kTicksPerSecond / 25, kTicksPerSecond / 48000, kTicksPerSecond * 2, 25.0, 48000, 50},
        // neither: the duration stays as it was.
        {0, 0, 123, 0.0, 0, 7},
    };
    // Traced: the 25 fps row divides two seconds of ticks by one frame of ticks, 2 / (1/25) = 50
    // frames; the audio-only row divides one second by one sample, giving 48000 samples.
    for (const Case& c : cases) {
        ProjectInfos infos;
        auto media = infos.getOrCreateMediaInfos("m");
        media->timebaseFileTicks = c.videoTicks;
        media->audioTimebaseTicks = c.audioTicks;
        media->durationFileTicks = c.durationTicks;
        // Preset so the row with neither timebase shows the duration is left untouched rather than
        // reset.
        media->durationFile = 7;
        infos.postProcessMediaTimebases();
        EXPECT_NEAR(media->timebaseFile, c.fps, 1e-9) << c.videoTicks;
        EXPECT_EQ(media->sampleRate, c.sampleRate) << c.audioTicks;
        EXPECT_EQ(media->durationFile, c.duration) << c.durationTicks;
    }
}

// Only the non-still item reached through the media's item list is marked; the still one keeps its
// flag false.
TEST(MediaTimebases, ImageSequenceReachesItsNonStillItems) {
    ProjectInfos infos;
    auto media = infos.getOrCreateMediaInfos("seq");
    media->isImageSequence = true;
    auto moving = infos.getOrCreateProjectItemInfos("a");
    auto still = infos.getOrCreateProjectItemInfos("b");
    still->isStillImage = true;
    media->projectItemNodeIdList.push_back(moving);
    media->projectItemNodeIdList.push_back(still);
    infos.postProcessMediaTimebases();
    EXPECT_TRUE(moving->isImageSequence);
    EXPECT_FALSE(still->isImageSequence);
}

// Each link is a bin-relative entry whose ownerBin is the parent, pushed into the parent's
// children and kept as the child's parentBinRelativeInfos or the item's binRelativeInfos, the
// fields the path walk follows.
class BinPaths : public ::testing::Test {
protected:
    ProjectInfos infos;

    std::shared_ptr<BinInfos> root() {
        auto bin = infos.getOrCreateBinInfos("root");
        bin->objectId = "root";
        bin->isRootBin = true;
        // The walk stops on isRootBin before taking its name, so this text must never appear in a
        // path.
        bin->name = "Root name never shows";
        return bin;
    }
    // bin `key` named name as an entry of parent.
    std::shared_ptr<BinInfos> child(const std::shared_ptr<BinInfos>& parent, const qvUtf8String& key,
                                    const qvUtf8String& name) {
        auto bin = infos.getOrCreateBinInfos(key);
        bin->objectId = key;
        bin->name = name;
        auto entry = makeBinRelativeInfos();
        entry->ownerBin = parent;
        entry->isBin = true;
        entry->childBin = bin;
        parent->children.push_back(entry);
        bin->parentBinRelativeInfos = entry;
        return bin;
    }
    std::shared_ptr<ProjectItemInfos> item(const std::shared_ptr<BinInfos>& owner, const qvUtf8String& key) {
        auto p = infos.getOrCreateProjectItemInfos(key);
        auto entry = makeBinRelativeInfos();
        entry->ownerBin = owner;
        entry->childProjectItem = p;
        owner->children.push_back(entry);
        p->binRelativeInfos = entry;
        return p;
    }
};

TEST_F(BinPaths, PathsJoinFilteredNamesBelowTheRoot) {
    auto r = root();
    auto a = child(r, "a", "Footage: day?1");
    auto b = child(a, "b", "B");
    auto inRoot = item(r, "p0");
    auto inA = item(a, "p1");
    auto inB = item(b, "p2");
    // Having no bin entry, this item is skipped and keeps its preset path.
    auto unplaced = infos.getOrCreateProjectItemInfos("p3");
    unplaced->binPath = "kept";
    infos.postProcessBinPaths();
    // An item directly in the root gets an empty path; the others join names from the top down
    // with a backslash, filtered so ':' and '?' are dropped.
    EXPECT_EQ(inRoot->binPath, "");
    EXPECT_EQ(inA->binPath, "Footage day1");
    EXPECT_EQ(inB->binPath, "Footage day1\\B");
    EXPECT_EQ(unplaced->binPath, "kept");
}

// Items of one bin get the same path whether or not logging is on; with logging on, a bin
// without a parent is reported for each of its items.
TEST_F(BinPaths, ItemsOfOneBinShareItsPathAndEachReportsAMissingParent) {
    auto r = root();
    auto a = child(r, "a", "A");
    // Registered but never given a parent entry, so the walk logs it and starts the path at it.
    auto orphan = infos.getOrCreateBinInfos("orphan");
    orphan->objectId = "orphan";
    orphan->name = "Lost: bin";
    const std::vector<std::pair<std::shared_ptr<ProjectItemInfos>, std::string>> expected = {
        {item(a, "p1"), "A"}, {item(orphan, "p2"), "Lost bin"}, {item(a, "p3"), "A"}, {item(orphan, "p4"), "Lost bin"}};
    for (bool logging : {false, true}) {
        TempAppDataEnv env;
        if (logging)
            initLogging(qvLogLevels::ERR, "Wrenfold_getProjectInfos.log", HostId(HostId::Desktop), AppVersion(3, 2, 5),
                        nullptr);
        // Cleared each round so the logging pass cannot pass on paths left by the first.
        for (const auto& [projectItem, path] : expected)
            projectItem->binPath.clear();
        infos.postProcessBinPaths();
        for (const auto& [projectItem, path] : expected)
            EXPECT_EQ(projectItem->binPath, path) << logging;
        if (!logging) continue;
        // With logging on, paths are made per item rather than once per bin, so the orphan is
        // reported once for each of its two items.
        size_t reported = 0;
        for (const std::string& line : readLines(env.logFolder() + "/Wrenfold_getProjectInfos.log"))
            if (line.find("Bin without parent bin, its path starts at it : orphan") != std::string::npos) ++reported;
        EXPECT_EQ(reported, 2u);
    }
}

// Bins bin0 to bin10000 are 10001 levels: walking up from bin10000 at level 0 reaches bin0 at
// level 10000, which the guard allows since it throws only above 10000.
TEST_F(BinPaths, DeepNestingAndLoopsEndOnTheGuardWithoutCrashing) {
    auto r = root();
    auto current = r;
    // The item's own bin is level 0: bins at levels 0 to 10000 are fine.
    for (int level = 0; level <= 10000; ++level)
        current = child(current, "bin" + std::to_string(level), "n");
    auto deepItem = item(current, "deep");
    EXPECT_NO_THROW(infos.postProcessBinPaths());
    // 10001 one-letter names with a backslash between each give 10001 + 10000 characters.
    EXPECT_EQ(deepItem->binPath.size(), 10001u * 2 - 1);

    // One more bin puts bin0 at level 10001, so the guard throws before the root is reached.
    current = child(current, "one too many", "n");
    item(current, "deeper");
    EXPECT_THROW(infos.postProcessBinPaths(), std::runtime_error);

    // Two bins that hold each other.
    ProjectInfos looping;
    // Neither bin is a root and each names the other as parent, so the walk alternates until the
    // level passes the limit.
    auto x = looping.getOrCreateBinInfos("x");
    x->objectId = "x";
    auto y = looping.getOrCreateBinInfos("y");
    y->objectId = "y";
    auto xInY = makeBinRelativeInfos();
    xInY->ownerBin = y;
    auto yInX = makeBinRelativeInfos();
    yInX->ownerBin = x;
    x->parentBinRelativeInfos = xInY;
    y->parentBinRelativeInfos = yInX;
    y->children.push_back(xInY);
    x->children.push_back(yInX);
    try {
        getFullFilteredBinPathRecursively(looping, 0, x);
        FAIL() << "expected the guard";
    } catch (const std::runtime_error& e) {
        // rfind at position 0 checks that the message starts with the guard's text.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Recursivity Infiity Loop getFullFilteredBinPathRecursively - Bin Object ID : ", 0),
                  0u);
    }
}

}  // namespace
