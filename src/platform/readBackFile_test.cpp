/*
 * Tests that ReadBackFile gives back exactly the bytes written through its own descriptor, even
 * after the name is replaced, removed or the file truncated, and that create refuses every
 * existing entry. The ReadBackFileBuffer tests drive the buffer through std::ostream and compare
 * the file's bytes with a running expected string, built in the same order as the writes. Each
 * test works in a fresh ScratchFolder.
 */
#include "platform/readBackFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/scratch_testkit.h"

namespace platform {
namespace {

// The whole of what the file holds, read back in pieces of `piece` bytes.
std::string readBack(const ReadBackFile& file, std::size_t piece = 7) {
    // Each read starts at the count already gathered, so the pieces join without gaps; e.g. 15
    // bytes in pieces of 7 take reads of 7, 7 and 1.
    std::string bytes;
    std::string buffer(piece, '\0');
    for (;;) {
        std::size_t got = 0;
        EXPECT_EQ(file.readAt(static_cast<std::int64_t>(bytes.size()), buffer.data(), piece, got), 0);
        bytes.append(buffer, 0, got);
        // A short read marks the end; when the length is a multiple of piece, a last read of 0
        // bytes ends the loop.
        if (got < piece) return bytes;
    }
}

TEST(ReadBackFile, WhatWasWrittenIsReadBackWhateverTheNameLeadsTo) {
    ScratchFolder scratch;
    const std::string path = scratch.path("corrected");
    ReadBackFile file;
    ASSERT_EQ(file.create(path), 0);
    ASSERT_EQ(file.write("<P>written</P>\n", 15), 0);
    EXPECT_EQ(file.size(), 15);
    // Another program puts its own file at the name, then removes it.
    std::filesystem::rename(scratch.write("other", "<P>another project</P>\n"), path);
    EXPECT_EQ(readBack(file), "<P>written</P>\n");
    std::filesystem::remove(path);
    EXPECT_EQ(readBack(file, 64), "<P>written</P>\n");
}

TEST(ReadBackFile, OnlyANewFileIsCreated) {
    ScratchFolder scratch;
    const std::string existing = scratch.write("existing", "kept");
    std::filesystem::create_symlink(scratch.path("nowhere"), scratch.path("dangling"));
    // Both links dangle; the check on nowhere2 below shows create did not follow a link to make
    // its target.
    std::filesystem::create_symlink(scratch.path("nowhere2"), scratch.path("leads-to-new"));
    std::filesystem::create_directory(scratch.path("folder"));
    const struct {
        const char* name;
        int error;
    } cases[] = {
        {"existing", EEXIST}, {"dangling", EEXIST}, {"leads-to-new", EEXIST}, {"folder", EEXIST}, {"no/such", ENOENT}};
    for (const auto& c : cases) {
        ReadBackFile file;
        EXPECT_EQ(file.create(scratch.path(c.name)), c.error) << c.name;
        EXPECT_FALSE(file.isOpen()) << c.name;
    }
    EXPECT_EQ(readWholeFile(existing), "kept");
    EXPECT_FALSE(std::filesystem::exists(scratch.path("nowhere2")));
}

TEST(ReadBackFile, AFileCutShortByAnotherProgramFailsTheReadBack) {
    ScratchFolder scratch;
    ReadBackFile file;
    ASSERT_EQ(file.create(scratch.path("x")), 0);
    ASSERT_EQ(file.write("0123456789", 10), 0);
    // The file now holds 4 of the 10 bytes written, so a read from 0 cannot deliver what size()
    // promises.
    ASSERT_EQ(::truncate(scratch.path("x").c_str(), 4), 0);
    char buffer[16];
    std::size_t got = 0;
    EXPECT_EQ(file.readAt(0, buffer, sizeof buffer, got), EIO);
    // Offset 10 equals size(), the end of what was written, so this is no error even though the
    // file is shorter.
    EXPECT_EQ(file.readAt(10, buffer, sizeof buffer, got), 0);  // past what was written: the end
    EXPECT_EQ(got, 0u);
    file.close();
    EXPECT_EQ(file.readAt(0, buffer, sizeof buffer, got), EBADF);
    EXPECT_EQ(file.write("a", 1), EBADF);
}

TEST(ReadBackFileBuffer, PiecesOfEverySizeReachTheFileInOrder) {
    ScratchFolder scratch;
    ReadBackFile file;
    ASSERT_EQ(file.create(scratch.path("x")), 0);
    std::string expected;
    {
        // A 16-byte buffer: 5 + 11 fills it exactly, 9 crosses its end, 40 exceeds it whole.
        ReadBackFileBuffer buffer(file, 16);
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
        EXPECT_EQ(readBack(file), expected);
        // "tail" stays buffered until the buffer's destructor hands it over.
        out << "tail";
        expected += "tail";
    }
    // The buffer hands what it holds to the file when it goes.
    EXPECT_EQ(readBack(file), expected);
}

TEST(ReadBackFileBuffer, ABufferThatGrowsAsItFillsKeepsTheOrder) {
    // From its first size to its largest: pieces that fit, pieces that cross each growth.
    ScratchFolder scratch;
    ReadBackFile file;
    ASSERT_EQ(file.create(scratch.path("x")), 0);
    std::string expected;
    {
        ReadBackFileBuffer buffer(file, 64 * 1024);
        std::ostream out(&buffer);
        for (int i = 0; expected.size() < 300 * 1024; ++i) {
            // Lengths from 1 to 5000 bytes, so pieces both fit and cross each doubling of the
            // buffer up to 64 KiB.
            const std::string piece(static_cast<size_t>(1 + (i * 977) % 5000), static_cast<char>('a' + i % 26));
            out << piece;
            expected += piece;
        }
    }
    EXPECT_TRUE(readBack(file, 4096) == expected);
}

TEST(ReadBackFileBuffer, AFailedWriteFailsTheStream) {
    ReadBackFile closed;
    ReadBackFileBuffer buffer(closed, 16);
    std::ostream out(&buffer);
    // "fits" stays in the buffer, so nothing reaches the closed file yet.
    out << "fits";
    EXPECT_TRUE(out.good());
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(buffer.error(), EBADF);
    out.clear();
    // Forty bytes exceed the 16-byte buffer, so this write reaches the file and fails as well.
    out << std::string(40, 'x');
    EXPECT_FALSE(out.good());
}

}  // namespace
}  // namespace platform
