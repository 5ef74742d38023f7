#include "platform/workFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/scratch_testkit.h"

namespace platform {
namespace {

// A work file just made, for a test to write.
class NewWorkFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(file.create(path), 0); }

    ScratchFolder scratch;
    const std::string path = scratch.path("corrected");
    WorkFile file;
};

TEST_F(NewWorkFile, EveryWriteReachesTheCopyWhateverTheNameLeadsTo) {
    std::string copy;
    std::vector<size_t> runs;
    file.copyWritesTo([&](std::string_view bytes) {
        copy.append(bytes);
        runs.push_back(bytes.size());
    });
    ASSERT_EQ(file.write("<P>", 3), 0);
    ASSERT_EQ(file.write("written</P>\n", 12), 0);
    EXPECT_EQ(file.size(), 15);
    EXPECT_EQ(readWholeFile(path), "<P>written</P>\n");
    // Another program puts its own file at the name, or cuts it: the copy holds what was written.
    std::filesystem::rename(scratch.write("other", "<P>another project</P>\n"), path);
    ASSERT_EQ(file.write("<Q/>\n", 5), 0);
    ASSERT_EQ(::truncate(path.c_str(), 4), 0);
    EXPECT_EQ(copy, "<P>written</P>\n<Q/>\n");
    EXPECT_EQ(runs, (std::vector<size_t>{3, 12, 5}));
    // A write that fails reaches no copy.
    file.close();
    EXPECT_EQ(file.write("a", 1), EBADF);
    EXPECT_EQ(copy, "<P>written</P>\n<Q/>\n");
}

TEST(WorkFile, OnlyANewFileIsCreated) {
    ScratchFolder scratch;
    const std::string existing = scratch.write("existing", "kept");
    std::filesystem::create_symlink(scratch.path("nowhere"), scratch.path("dangling"));
    std::filesystem::create_symlink(scratch.path("nowhere2"), scratch.path("leads-to-new"));
    std::filesystem::create_directory(scratch.path("folder"));
    const struct {
        const char* name;
        int error;
    } cases[] = {
        {"existing", EEXIST}, {"dangling", EEXIST}, {"leads-to-new", EEXIST}, {"folder", EEXIST}, {"no/such", ENOENT}};
    for (const auto& c : cases) {
        WorkFile file;
        EXPECT_EQ(file.create(scratch.path(c.name)), c.error) << c.name;
        EXPECT_FALSE(file.isOpen()) << c.name;
    }
    EXPECT_EQ(readWholeFile(existing), "kept");
    EXPECT_FALSE(std::filesystem::exists(scratch.path("nowhere2")));
}

TEST_F(NewWorkFile, BufferPiecesOfEverySizeReachTheFileInOrder) {
    std::string expected;
    {
        WorkFileBuffer buffer(file, 16);
        std::ostream out(&buffer);
        // Smaller than the buffer, filling it exactly, across its end, larger than it, one byte.
        for (const std::string& piece : {std::string(5, 'a'), std::string(11, 'b'), std::string(9, 'c'),
                                         std::string(40, 'd'), std::string(1, 'e')}) {
            out << piece;
            expected += piece;
        }
        out.put('f');
        expected += 'f';
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(readWholeFile(path), expected);
        out << "tail";
        expected += "tail";
    }
    // The buffer hands what it holds to the file when it goes.
    EXPECT_EQ(readWholeFile(path), expected);
}

TEST_F(NewWorkFile, ABufferThatGrowsAsItFillsKeepsTheOrder) {
    // From its first size to its largest: pieces that fit, pieces that cross each growth.
    std::string expected;
    {
        WorkFileBuffer buffer(file, 64 * 1024);
        std::ostream out(&buffer);
        for (int i = 0; expected.size() < 300 * 1024; ++i) {
            const std::string piece(static_cast<size_t>(1 + (i * 977) % 5000), static_cast<char>('a' + i % 26));
            out << piece;
            expected += piece;
        }
    }
    EXPECT_TRUE(readWholeFile(path) == expected);
}

TEST(WorkFileBuffer, AFailedWriteFailsTheStream) {
    WorkFile closed;
    WorkFileBuffer buffer(closed, 16);
    std::ostream out(&buffer);
    out << "fits";
    EXPECT_TRUE(out.good());
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(buffer.error(), EBADF);
    out.clear();
    out << std::string(40, 'x');
    EXPECT_FALSE(out.good());
}

}  // namespace
}  // namespace platform
