#include "prproj/prprojXML_GzipWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <zlib.h>

#include "core/AtomicFileWriter.h"
#include "core/scopedState_testkit.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

// Inflates a gzip file: the bytes of its first member and whether that member took the whole
// file (one member, nothing after it).
std::string inflateOneMember(const std::string& gzip, bool& wholeFile) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
    stream.avail_in = static_cast<uInt>(gzip.size());
    char buffer[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    wholeFile = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return out;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Project-like text with some noise, so that blocks refer back across their borders.
std::string sampleText(size_t size) {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size)
        text += "\t\t<Clip ObjectRef=\"" + std::to_string(random() % 5000) + "\"/>\n";
    text.resize(size);
    return text;
}

TEST(ParallelGzipWriterTest, OneMemberThatInflatesToTheInputWhateverTheSizeAndThreads) {
    const ScratchFolder scratch("wf_gzip_");
    const size_t mib = size_t(1) << 20;
    const size_t sizes[] = {0, 1, 1000, mib - 1, mib, mib + 1, 3 * mib + 12345};
    for (size_t size : sizes) {
        for (unsigned threads : {1u, 3u}) {
            for (size_t piece : {size_t(1) << 16, size_t(333333)}) {
                SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads, pieces of " +
                             std::to_string(piece));
                const std::string input = sampleText(size);
                const std::string path = scratch.path("out.gz");
                AtomicFileWriter output(path);
                ASSERT_FALSE(output.open().error);
                ParallelGzipWriter gzip(output, threads);
                for (size_t at = 0; at < input.size(); at += piece)
                    gzip.write(std::string_view(input).substr(at, piece));
                ASSERT_FALSE(gzip.finish().error);
                ASSERT_FALSE(output.commit().error);
                const std::string compressed = readAll(path);
                bool wholeFile = false;
                EXPECT_EQ(inflateOneMember(compressed, wholeFile), input);
                EXPECT_TRUE(wholeFile);
                // Compressed like zlib's level 6: far below the input for project text.
                if (size > 1000) {
                    EXPECT_LT(compressed.size(), input.size() / 3);
                }
            }
        }
    }
}

// Bytes that do not compress deflate to more than a block of project text: each block's output
// outgrows the room first made for it.
TEST(ParallelGzipWriterTest, BytesThatDoNotCompressInflateToTheInput) {
    const ScratchFolder scratch("wf_gzip_");
    std::mt19937 random(11);
    std::string input((size_t(3) << 20) + 12345, '\0');
    for (char& byte : input)
        byte = static_cast<char>(random());
    const std::string path = scratch.path("out.gz");
    AtomicFileWriter output(path);
    ASSERT_FALSE(output.open().error);
    ParallelGzipWriter gzip(output, 3);
    gzip.write(input);
    ASSERT_FALSE(gzip.finish().error);
    ASSERT_FALSE(output.commit().error);
    const std::string compressed = readAll(path);
    bool wholeFile = false;
    EXPECT_TRUE(inflateOneMember(compressed, wholeFile) == input);
    EXPECT_TRUE(wholeFile);
    EXPECT_GT(compressed.size(), input.size());
}

// A full disk under the compressed stream: once the output has met it (the compressed bytes
// outgrow the writer's buffer), finish() reports it with its errno, and the target is never written.
TEST(ParallelGzipWriterTest, FullDiskIsReportedByFinishWithItsErrno) {
    const ScratchFolder scratch("wf_gzip_");
    std::mt19937 random(11);
    std::string input(size_t(1) << 20, '\0');  // noise: it does not shrink
    for (char& byte : input)
        byte = static_cast<char>(random());
    for (std::int64_t writable : {std::int64_t(0), std::int64_t(20000)}) {
        SCOPED_TRACE(std::to_string(writable) + " bytes fit");
        platform::FaultyFileSystem faulty;
        faulty.writableBytes = writable;
        const std::string path = scratch.path("full.gz");
        AtomicFileWriter output(path);
        ASSERT_FALSE(output.open().error);
        ParallelGzipWriter gzip(output, 2);
        gzip.write(input);
        const QvResult finished = gzip.finish();
        EXPECT_TRUE(finished.is(QvErrorKind::IO)) << errorKindName(finished.kind());
        EXPECT_EQ(finished.systemError(), ENOSPC);
        EXPECT_EQ(gzip.finish().systemError(), ENOSPC) << "a second finish() answers the same";
        EXPECT_EQ(output.commit().systemError(), ENOSPC);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace
