/*
 * Tests the file-clock conversion and the file helpers against a temporary tree holding equal,
 * nearly equal and shorter files, a symbolic link and a fifo. Each helper must answer for regular
 * files and refuse links, fifos and missing paths with the matching error kind. A read error
 * injected through FaultyFileSystem must surface as IO carrying the system error.
 */
#include "support/supportFiles.h"

#include <gtest/gtest.h>

#include "core/FileOperations.h"
#include "core/qvLogging_testkit.h"
#include "platform/faultyFileSystem_testkit.h"
#include "support/supportTree_testkit.h"

using namespace supportTest;

TEST(toFileClock, countsTicksFrom1601) {
    EXPECT_EQ(toFileClock(0, 0), 116444736000000000LL);
    // 999999999 nanoseconds add 9999999 ticks after truncation, plus 10000000 ticks for the one
    // second.
    EXPECT_EQ(toFileClock(1, 999999999), 116444736000000000LL + 19999999);
    // Subtracting the 1601-to-1970 offset in seconds lands exactly on tick zero.
    EXPECT_EQ(toFileClock(-11644473600LL, 0), 0);
}

TEST(supportFiles, readOnlyRegularFilesNeverThroughLinksOrFifos) {
    TempAppDataEnv env;
    const fs::path root = env.root();
    // 600000 bytes is more than two 256 KiB blocks, so hashing and comparing cross block
    // boundaries and end on a partial block.
    const std::string big = bytesOf(600000, 'x');
    writeFile(root / "a", big);
    writeFile(root / "b", big);
    std::string changed = big;
    // Flips one bit of the last byte, so c matches a in size and in every block but the last.
    changed[599999] ^= 1;
    writeFile(root / "c", changed);
    writeFile(root / "short", big.substr(0, 1000));
    fs::create_symlink(root / "a", root / "link");
    makeFifo(root / "fifo");

    EXPECT_TRUE(isRegularFileEntry((root / "a").string()));
    EXPECT_FALSE(isRegularFileEntry((root / "link").string()));
    EXPECT_FALSE(isRegularFileEntry((root / "fifo").string()));
    EXPECT_TRUE(isFolderEntry(root.string()));

    // Compared or hashed: each answer, and each failure with the kind its cause gives.
    const struct {
        const char* other;
        QvErrorKind kind;
        bool same;
    } comparisons[] = {
        {"b", QvErrorKind::None, true},           {"c", QvErrorKind::None, false},
        {"short", QvErrorKind::None, false},      {"link", QvErrorKind::NotRegular, false},
        {"fifo", QvErrorKind::NotRegular, false}, {"missing", QvErrorKind::NotFound, false},
    };
    for (const auto& c : comparisons) {
        // Starts at the opposite of the expected answer, so the check proves the function writes
        // same on every path, failures included.
        bool same = !c.same;
        EXPECT_EQ(compareFileBytes((root / "a").string(), (root / c.other).string(), same).kind(), c.kind) << c.other;
        EXPECT_EQ(same, c.same) << c.other;
    }

    std::uint64_t hash = 0;
    std::int64_t size = 0;
    ASSERT_FALSE(hashRegularFile((root / "a").string(), hash, size).error);
    Fnv1a64 expected;
    expected.update(big);
    // The block-by-block hash must equal one update over the whole string.
    EXPECT_EQ(hash, expected.value());
    EXPECT_EQ(size, 600000);
    EXPECT_TRUE(hashRegularFile((root / "fifo").string(), hash, size).is(QvErrorKind::NotRegular));
    EXPECT_TRUE(hashRegularFile((root / "missing").string(), hash, size).is(QvErrorKind::NotFound));

    std::string content;
    // Whole files as the archive reads them: size-capped, links skipped.
    EXPECT_FALSE(readWholeFile((root / "short").string(), content, 1000, platform::kNoLinks).error);
    EXPECT_EQ(content, big.substr(0, 1000));
    // A cap one byte under the file's size fails, while a cap equal to the size succeeds.
    EXPECT_TRUE(readWholeFile((root / "short").string(), content, 999, platform::kNoLinks).is(QvErrorKind::TooLarge));
    EXPECT_TRUE(
        readWholeFile((root / "link").string(), content, 1 << 20, platform::kNoLinks).is(QvErrorKind::NotRegular));
    // The root folder is refused the same way as a link.
    EXPECT_TRUE(readWholeFile(root.string(), content, 1 << 20, platform::kNoLinks).is(QvErrorKind::NotRegular));

    // Every read goes through the installed file system: a disk error there leaves the file out.
    platform::FaultyFileSystem faulty;
    // Only reads of a fail; b still opens and reads normally.
    faulty.failReads[(root / "a").string()] = EIO;
    const QvResult hashed = hashRegularFile((root / "a").string(), hash, size);
    EXPECT_TRUE(hashed.is(QvErrorKind::IO));
    EXPECT_EQ(hashed.systemError(), EIO);
    bool same = true;
    // a is the second file here, so the failure comes after b's block was read, and same must
    // still be false.
    EXPECT_TRUE(compareFileBytes((root / "b").string(), (root / "a").string(), same).is(QvErrorKind::IO));
    EXPECT_FALSE(same);
}
